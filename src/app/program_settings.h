#pragma once
// Settings of the program itself (not the hand-off file): values that must not
// be built into the code, each with the shipped value as its default. They are
// read from "Gaugeset.ini" in the working folder when it exists.
#include <QHash>
#include <QString>
#include <QStringList>

namespace gs {

struct ProgramSettings {
    // The service-mode code and the marker file that must hold it.
    QString ServiceCode = QStringLiteral("Rw4kT9mQ2xLb");
    QString ServiceMarkerPath = DefaultServiceMarkerPath();
    // Where node discovery broadcasts and where the resolution server is.
    // Tests point both at loopback addresses.
    QString BroadcastAddress = QStringLiteral("255.255.255.255");
    QString ResolutionServer;  // empty: the node protocol's fixed default
    // The program that starts Windows device programs; empty: wine on the path.
    QString ProgramRunner;
    // ResolutionServer taken apart: the host, and the port (0: the protocol's
    // fixed port). When the setting is wrong, ResolutionProblem says what is
    // wrong and nothing may be sent to it.
    QString ResolutionHost;
    quint16 ResolutionPort = 0;
    QString ResolutionProblem;

    // Every value of the file by "section/key", for settings read elsewhere.
    QHash<QString, QString> Values;

    // What was wrong with the file or its values, one sentence each (the
    // file's values that were wrong keep their defaults).
    QStringList Problems;
    // How many entries the serial traffic view keeps (the oldest go first),
    // 1 to kMaxTrafficEntries (the recorder also bounds their bytes).
    int TrafficEntries = 5000;
    static constexpr int kMaxTrafficEntries = 100000;

    static QString DefaultServiceMarkerPath();
    static QString FileName() { return QStringLiteral("Gaugeset.ini"); }
    // Gaugeset.ini is a handful of lines; a larger file is refused unread.
    static constexpr qint64 kReadLimit = 64 * 1024;

    // Reads the settings file of the folder; missing keys keep their defaults.
    static ProgramSettings Load(const QString& folder);

    // The ini text's values ("[section]" lines, "key=value" lines, ';' or '#'
    // comments, a value in double quotes taken without them).
    static ProgramSettings Parse(const QByteArray& text, const QString& fileName = FileName());

    // "host" or "host:port" with a port of 1..65535, the host one machine (not
    // 0.0.0.0, the broadcast address or a multicast group); false with a
    // sentence saying what is wrong.
    static bool ParseHostPort(const QString& text, QString* host, quint16* port, QString* problem);
};

}  // namespace gs
