#pragma once
// Help file pairs: "Help" + group + ".R20", an index of 6-byte records
// (32-bit signed start position from 1, 16-bit signed length, both
// little-endian; record n at byte 6 x (n - 1)), and "Help" + group + ".S20",
// the text. A topic is group x 100 + section.
//
// Damaged or missing files never crash, hang or allocate much: every failure
// comes back as a short notice the viewer shows instead of the section.
#include <QFile>
#include <QString>

namespace gs {

// The group text of a topic: the last two characters of the group number's
// text with a leading blank (4121 gives "41", 905 gives " 9").
QString HelpGroupText(int topic);
// The file names of a topic's pair.
QString HelpIndexFileName(int topic);
QString HelpTextFileName(int topic);

struct HelpSection {
    bool ok = false;
    QString text;    // the section when ok
    QString notice;  // why there is no section when not ok
};

// The pair of one group, kept open while the viewer shows it.
class HelpFilePair {
public:
    // Opens both files of the topic's group (closing any pair still open):
    // from the folder when it holds them, else from the program's own and
    // the installed data folders (InstalledDataFolders). False with a notice when one is missing.
    bool Open(const QString& folder, int topic, QString* notice);
    void Close();
    bool isOpen() const { return m_index.isOpen() && m_text.isOpen(); }
    // Reads the section of record `section` (from 1).
    HelpSection ReadSection(int section);

private:
    QFile m_index;
    QFile m_text;
};

// Opens the pair of the topic, reads its section and closes the pair.
HelpSection ReadHelpTopic(const QString& folder, int topic);

}  // namespace gs
