#include "port_map.h"

#include "app/numeric.h"
#include "app/small_file.h"
#include "app/startup.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace gs {
namespace {

// ComPorts.txt is a short hand-written list; far more than it can hold.
constexpr qint64 kMapReadLimit = kPortMapLimit;
constexpr int kMapMaxLines = 1000;

QStringList devicesMatching(const QDir& dev, const QStringList& patterns)
{
    // Device nodes are "system" entries to QDir.
    QStringList names = dev.entryList(patterns, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // Name order with the trailing number compared as a number.
    auto split = [](const QString& n) {
        qsizetype i = n.size();
        while (i > 0 && n[i - 1].isDigit()) --i;
        return std::make_pair(n.left(i), n.mid(i).toLongLong());
    };
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return split(a) < split(b); });
    QStringList paths;
    for (const QString& n : names) paths << dev.filePath(n);
    return paths;
}

// Wine's comN links whose device is present, by number. Wine's own default
// links (comN -> /dev/ttyS<N-1>) say nothing a user chose and are left to
// the automatic numbering.
void readWineLinks(const QString& prefix, const QDir& dev, QList<PortMap::Entry>& entries, QSet<qint16>& usedNumbers,
                   QSet<QString>& usedDevices)
{
    if (prefix.isEmpty()) return;
    static const QRegularExpression comName(QStringLiteral("^com(\\d{1,4})$"));
    static const QRegularExpression ttyS(QStringLiteral("^/dev/ttyS(\\d+)$"));
    const QDir links(QDir(prefix).filePath(QStringLiteral("dosdevices")));
    QList<QPair<qint16, QString>> found;
    for (const QFileInfo& link : links.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const auto m = comName.match(link.fileName());
        if (!m.hasMatch() || !link.isSymLink()) continue;
        const int number = m.captured(1).toInt();
        if (number < 1 || number > 9999) continue;
        // The link's own text (symLinkTarget() would resolve it further).
        QByteArray text(4096, '\0');
        const ssize_t n = ::readlink(QFile::encodeName(link.filePath()).constData(), text.data(), size_t(text.size()));
        if (n <= 0) continue;
        QString target = QFile::decodeName(text.left(n));
        if (QDir::isRelativePath(target)) target = QDir::cleanPath(links.absoluteFilePath(target));
        const auto s = ttyS.match(target);
        if (s.hasMatch() && s.captured(1).toInt() == number - 1) continue;
        // Targets under /dev are looked for under the device root.
        if (target.startsWith(QLatin1String("/dev/"))) target = dev.filePath(target.mid(5));
        if (!QFileInfo::exists(target)) continue;
        found.append({qint16(number), target});
    }
    std::sort(found.begin(), found.end());
    // A device ComPorts.txt names already, by whatever name, keeps that number.
    QSet<QString> named;
    for (const QString& d : std::as_const(usedDevices)) named.insert(QFileInfo(d).canonicalFilePath());
    for (const auto& [number, device] : found) {
        const QString real = QFileInfo(device).canonicalFilePath();
        if (usedNumbers.contains(number) || usedDevices.contains(device) || named.contains(real)) continue;
        named.insert(real);
        usedNumbers.insert(number);
        usedDevices.insert(device);
        entries.append({number, device, false, PortMap::Source::Wine});
    }
}

}  // namespace

PortMap PortMap::Load(const QString& folder, const QString& devRoot, const QString& winePrefix)
{
    PortMap map;
    QSet<qint16> usedNumbers;
    QSet<QString> usedDevices;

    const SmallFile mapFile = ReadSmallFile(QDir(folder).filePath(FileName()), kMapReadLimit);
    if (!mapFile.Ok() && !mapFile.Error.isEmpty()) map.m_problems << mapFile.Error;
    if (mapFile.Ok()) {
        const QByteArray& bytes = mapFile.Bytes;
        static const QRegularExpression line(QStringLiteral("^\\s*COM(\\d{1,4})\\s*=\\s*(.*?)\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QStringList lines = SplitLines(bytes, kMapMaxLines);
        for (int i = 0; i < lines.size(); ++i) {
            const QString text = lines[i].trimmed();
            if (text.isEmpty() || text.startsWith(u'#')) continue;
            const auto m = line.match(text);
            const int number = m.hasMatch() ? m.captured(1).toInt() : 0;
            if (!m.hasMatch() || number < 1 || number > 9999 || m.captured(2).isEmpty()) {
                map.m_problems << QStringLiteral("line %1: %2").arg(i + 1).arg(text);
                continue;
            }
            if (usedNumbers.contains(qint16(number))) continue;  // the first line for a number wins
            usedNumbers.insert(qint16(number));
            usedDevices.insert(m.captured(2));
            map.m_entries.append({qint16(number), m.captured(2), true, Source::File});
        }
    }

    const QDir dev(devRoot);
    readWineLinks(winePrefix, dev, map.m_entries, usedNumbers, usedDevices);

    // Automatic numbers for the devices present, USB adapters first.
    QStringList found = devicesMatching(dev, {QStringLiteral("ttyACM*"), QStringLiteral("ttyUSB*")});
    found += devicesMatching(dev, {QStringLiteral("ttyS*")});

    // The stable by-id names of adapters, keyed by the device they point to.
    QHash<QString, QString> byId;
    const QDir idDir(dev.filePath(QStringLiteral("serial/by-id")));
    for (const QFileInfo& link : idDir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!link.isSymLink()) continue;
        const QString target = QFileInfo(link.symLinkTarget()).fileName();
        if (!byId.contains(target)) byId.insert(target, link.absoluteFilePath());
    }

    qint16 next = 1;
    for (const QString& path : found) {
        const QString name = QFileInfo(path).fileName();
        const QString device = byId.value(name, path);
        if (usedDevices.contains(device) || usedDevices.contains(path)) continue;
        while (usedNumbers.contains(next)) ++next;
        usedNumbers.insert(next);
        map.m_entries.append({next, device, false, Source::Automatic});
    }
    std::sort(map.m_entries.begin(), map.m_entries.end(),
              [](const Entry& a, const Entry& b) { return a.number < b.number; });
    return map;
}

QString PortMap::DeviceFor(qint16 number) const
{
    for (const Entry& e : m_entries)
        if (e.number == number) return e.device;
    return {};
}

}  // namespace gs
