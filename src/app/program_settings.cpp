/*
 * Reads a small INI-style settings file of a folder into a ProgramSettings value. Load reads the
 * file with a size limit and passes its bytes to Parse, which stores every key as "section/key" in
 * a hash, copies the known keys over the built-in defaults and checks the two that need it: the
 * traffic entry count and the resolution server, the latter through ParseHostPort. Problems are
 * gathered as sentences naming the file instead of failing the load, so a bad value is reported
 * while the rest of the file still applies.
 */
#include "program_settings.h"

#include "small_file.h"

#include <QDir>
#include <QHash>
#include <QStringList>

namespace gs {

QString ProgramSettings::DefaultServiceMarkerPath()
{
#ifdef Q_OS_WIN
    // The marker path is fixed per platform, at the root of the C drive on Windows and of the file
    // system elsewhere; a marker key in the service section overrides it.
    return QStringLiteral("C:\\QAEB2E6G.$$$");
#else
    return QStringLiteral("/QAEB2E6G.$$$");
#endif
}

namespace {

// A value without its comment (';' outside double quotes) and its quotes.
QString iniValue(const QString& raw)
{
    QString out;
    bool quoted = false;
    // Double quotes toggle a quoted run and are dropped, so a ';' inside them stays: the text
    // "a;b" ; note gives a;b. An unclosed quote keeps every character after it, and the final trim
    // also removes blanks that stood inside the quotes at either end.
    for (const QChar c : raw) {
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (c == u';' && !quoted) break;
        out += c;
    }
    return out.trimmed();
}

// Why an IPv4 address written as four numbers names no one machine that could
// answer (the unspecified address, the broadcast address, a multicast group);
// empty for any other host.
QString notOneMachine(const QString& host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) return {};
    quint32 address = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        if (!ok || value > 255) return {};
        address = (address << 8) | value;
    }
    if (address >> 24 == 0)
        return QStringLiteral("%1 is not the address of a server (0.x.x.x means this machine, any address)").arg(host);
    if (address == 0xFFFFFFFFu)
        return QStringLiteral("%1 is the broadcast address, not the address of a server").arg(host);
    if (address >> 28 == 0xE) return QStringLiteral("%1 is a multicast address, not the address of a server").arg(host);
    return {};
}

}  // namespace

bool ProgramSettings::ParseHostPort(const QString& text, QString* host, quint16* port, QString* problem)
{
    const QString t = text.trimmed();
    // The last colon splits host from port, so "server:8080" gives server and 8080, and text
    // without a colon leaves the port 0.
    const qsizetype colon = t.lastIndexOf(u':');
    *host = colon >= 0 ? t.left(colon).trimmed() : t;
    *port = 0;
    // A text such as ":80" leaves an empty host and is refused before the port is read.
    if (host->isEmpty()) {
        *problem = QStringLiteral("\"%1\" names no host").arg(t);
        return false;
    }
    if (const QString notAServer = notOneMachine(*host); !notAServer.isEmpty()) {
        *problem = notAServer;
        return false;
    }
    if (colon < 0) return true;
    const QString digits = t.mid(colon + 1).trimmed();
    bool ok = false;
    const uint value = digits.toUInt(&ok);
    // An empty port after the colon, as in "server:", fails the conversion and is refused, not
    // read as no port.
    if (!ok || value < 1 || value > 65535) {
        *problem = QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(digits);
        return false;
    }
    *port = quint16(value);
    return true;
}

ProgramSettings ProgramSettings::Parse(const QByteArray& text, const QString& fileName)
{
    ProgramSettings s;
    QHash<QString, QString>& values = s.Values;
    QString section;
    // Lines are split at LF only; the trim removes a CR left by CR LF endings, and each line is
    // decoded as UTF-8.
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            const qsizetype end = line.indexOf(u']');
            // A header with no closing bracket takes the rest of the line as its name; keys before
            // any header are stored with an empty section, as "/key".
            section = line.mid(1, end > 0 ? end - 1 : -1).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // A line without '=' or starting with it is skipped; a repeated key keeps its last value,
        // because insert replaces the earlier one.
        if (eq <= 0) continue;
        values.insert(section + u'/' + line.left(eq).trimmed(), iniValue(line.mid(eq + 1)));
    }
    // A missing key keeps the built-in value, but a key present with an empty value replaces it
    // with the empty text.
    s.ServiceCode = values.value(QStringLiteral("service/code"), s.ServiceCode);
    s.ServiceMarkerPath = values.value(QStringLiteral("service/marker"), s.ServiceMarkerPath);
    s.BroadcastAddress = values.value(QStringLiteral("network/broadcast"), s.BroadcastAddress);
    s.ResolutionServer = values.value(QStringLiteral("network/resolutionServer"), s.ResolutionServer);
    s.ProgramRunner = values.value(QStringLiteral("programs/runner"), s.ProgramRunner);
    {
        // A number from 1 to kMaxTrafficEntries; anything else is told and
        // the default kept, a larger number is lowered to the bound.
        const QString key = QStringLiteral("traffic/entries");
        if (values.contains(key)) {
            const QString text = values.value(key).trimmed();
            bool ok = false;
            // Values such as "12 entries", "1e3" or "0" fail here, are reported, and leave the
            // default count in place.
            const qlonglong entries = text.toLongLong(&ok);
            if (!ok || entries < 1) {
                s.Problems << QStringLiteral(
                                  "entries=%1 in [traffic] of %2 is not a number from 1 to %3; %4 entries "
                                  "are kept")
                                  .arg(text, fileName)
                                  .arg(kMaxTrafficEntries)
                                  .arg(s.TrafficEntries);
            } else if (entries > kMaxTrafficEntries) {
                s.Problems << QStringLiteral("entries=%1 in [traffic] of %2 is above %3; %3 entries are kept")
                                  .arg(text, fileName)
                                  .arg(kMaxTrafficEntries);
                // A count above the bound is reported and lowered to kMaxTrafficEntries rather
                // than refused.
                s.TrafficEntries = kMaxTrafficEntries;
            } else {
                s.TrafficEntries = int(entries);
            }
        }
    }
    if (!s.ResolutionServer.isEmpty()) {
        QString why;
        // Only a non-empty server is checked; a bad one is reported while ResolutionServer keeps
        // the text as it was written.
        if (!ParseHostPort(s.ResolutionServer, &s.ResolutionHost, &s.ResolutionPort, &why)) {
            s.ResolutionProblem = QStringLiteral(
                                      "resolutionServer=%1 in %2: %3; nothing is sent to the "
                                      "resolution server")
                                      .arg(s.ResolutionServer, fileName, why);
            s.Problems << s.ResolutionProblem;
            // ParseHostPort may already have written the host before failing on the port, so host
            // and port are both reset here.
            s.ResolutionHost.clear();
            s.ResolutionPort = 0;
        }
    }
    return s;
}

ProgramSettings ProgramSettings::Load(const QString& folder)
{
    const QString path = QDir(folder).filePath(FileName());
    const SmallFile file = ReadSmallFile(path, kReadLimit);
    // A missing file is no problem: the defaults come back with no message, while any other read
    // failure is reported and the defaults are used.
    if (file.Status == SmallFileStatus::Missing) return {};
    if (!file.Ok()) {
        ProgramSettings s;
        s.Problems << file.Error + QStringLiteral("; the built-in settings are used");
        return s;
    }
    // The path is given in native form so every problem sentence names the file as the platform
    // writes it.
    return Parse(file.Bytes, QDir::toNativeSeparators(path));
}

}  // namespace gs
