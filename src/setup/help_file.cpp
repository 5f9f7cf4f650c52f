/*
 * Finds and opens the index and text files of a topic's help group, then reads one section by
 * looking up its start and length in the index. ReadHelpTopic runs the whole sequence: it rejects
 * negative topics, opens the pair, reads record topic % 100 and closes the pair again. Every open,
 * seek, read or range failure comes back as a notice in the returned HelpSection rather than as
 * partial text.
 */
#include "help_file.h"

#include "app/working_folder.h"

#include <QDir>
#include <QtEndian>

namespace gs {
namespace {
constexpr qint64 kRecordSize = 6;
}

QString HelpGroupText(int topic)
{
    // The decimal text of a positive number starts with a blank.
    const int group = topic / 100;
    // A negative group keeps its minus sign without a blank, so topic -250 gives group -2 and the
    // text "-2".
    const QString text = group < 0 ? QString::number(group) : QStringLiteral(" ") + QString::number(group);
    return text.right(2);
}

QString HelpIndexFileName(int topic) { return QStringLiteral("Help") + HelpGroupText(topic) + QStringLiteral(".R20"); }

QString HelpTextFileName(int topic) { return QStringLiteral("Help") + HelpGroupText(topic) + QStringLiteral(".S20"); }

bool HelpFilePair::Open(const QString& folder, int topic, QString* notice)
{
    // Closing first releases a pair left open by an earlier Open before the file names are
    // replaced.
    Close();
    // The working folder's copy first, then the installed one; both files of
    // a pair come from the same folder.
    const QString found = FolderHolding(QStringList{folder} + InstalledDataFolders(), HelpIndexFileName(topic));
    // When no folder holds the index, the paths still point into `folder`, so the open fails there
    // and the notice names both files.
    const QDir from(found.isEmpty() ? folder : found);
    m_index.setFileName(from.filePath(HelpIndexFileName(topic)));
    m_text.setFileName(from.filePath(HelpTextFileName(topic)));
    if (!m_index.open(QIODevice::ReadOnly) || !m_text.open(QIODevice::ReadOnly)) {
        if (notice)
            *notice = QStringLiteral("No help is available for topic %1:\nthe help files %2 and %3 are missing.")
                          .arg(topic)
                          .arg(HelpIndexFileName(topic), HelpTextFileName(topic));
        Close();
        return false;
    }
    return true;
}

void HelpFilePair::Close()
{
    m_index.close();
    m_text.close();
}

HelpSection HelpFilePair::ReadSection(int section)
{
    HelpSection r;
    const auto fail = [&](const QString& why) {
        r.notice = QStringLiteral("No help is available for this topic:\n%1").arg(why);
        return r;
    };
    if (!isOpen()) return fail(QStringLiteral("the help files are not open."));
    // Record n ends at byte 6 x n; section 3 needs an index of at least 18 bytes. The 64-bit
    // product cannot overflow.
    if (section < 1 || qint64(section) * kRecordSize > m_index.size())
        return fail(QStringLiteral("section %1 is not in the help index.").arg(section));
    if (!m_index.seek((section - 1) * kRecordSize)) return fail(QStringLiteral("the help index cannot be read."));
    const QByteArray record = m_index.read(kRecordSize);
    if (record.size() != kRecordSize) return fail(QStringLiteral("the help index cannot be read."));
    const qint32 start = qFromLittleEndian<qint32>(record.constData());
    const qint16 length = qFromLittleEndian<qint16>(record.constData() + 4);
    // The length is 16 bits, so a section is never more than 32767 bytes; a
    // start or a length that the text file cannot hold is a damaged index.
    if (start < 1) return fail(QStringLiteral("the help index gives an invalid start for section %1.").arg(section));
    // Start counts from 1, so start 1 with length 10 needs a text file of at least 10 bytes; the
    // 64-bit sum cannot overflow.
    if (length < 0 || qint64(start) - 1 + length > m_text.size())
        return fail(QStringLiteral("section %1 lies beyond the end of the help text.").arg(section));
    if (!m_text.seek(qint64(start) - 1)) return fail(QStringLiteral("the help text cannot be read."));
    const QByteArray bytes = m_text.read(length);
    if (bytes.size() != length) return fail(QStringLiteral("the help text cannot be read."));
    r.ok = true;
    r.text = QString::fromLatin1(bytes);  // one character a byte
    return r;
}

HelpSection ReadHelpTopic(const QString& folder, int topic)
{
    HelpFilePair pair;
    HelpSection r;
    // A negative topic is refused before any file name is built from it.
    if (topic < 0) {
        r.notice = QStringLiteral("No help is available for topic %1.").arg(topic);
        return r;
    }
    if (!pair.Open(folder, topic, &r.notice)) return r;
    // Topic 4121 reads record 21; topic 4100 gives section 0, which ReadSection refuses.
    r = pair.ReadSection(topic % 100);
    pair.Close();
    return r;
}

}  // namespace gs
