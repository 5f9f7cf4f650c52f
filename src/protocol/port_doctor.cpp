/*
 * Examines the serial ports a machine offers and says, for each one, what would stop a meter
 * exchange and how to fix it. Examine makes one PortFinding per port, first from the port map and
 * then from by-id links the map does not cover. For each present port, describe reads sysfs,
 * checkAccess weighs the node's owner and mode against the user's groups, and the reserved-tty
 * test runs. findHolders then walks /proc and the lock files once for all rows, and calls
 * findObstacles for each present row. Every path goes through DoctorEnvironment: Under maps a
 * system path into a folder that may stand for the machine, and SystemPath maps resolved paths
 * back. The text methods, the JSON writer and the loop-back test only read finished findings or a
 * port.
 */
#include "port_doctor.h"

#include "protocol/qt_serial_control.h"

#include "app/numeric.h"
#include "app/visible_text.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace gs {
namespace {

// The files read here are one-line sysfs and procfs values, udev data and
// the account lists; far below these limits.
constexpr qint64 kValueLimit = 4096;
constexpr qint64 kListLimit = 1024 * 1024;
// Bounds on the walk over /proc, so a crowded machine cannot stall it.
constexpr int kMaxProcesses = 20000;
constexpr int kMaxFdsPerProcess = 4096;
// The holders a sentence or a table cell names; the rest are counted.
constexpr int kHoldersShown = 10;

// The rule file the fixes suggest, one for all of this program's rules.
const QString kRuleFile = QStringLiteral("/etc/udev/rules.d/99-gaugeset-serial.rules");

// Gives empty for a missing path, a non-regular file or a failed read, so callers can compare
// against an expected value without testing existence first; trimming drops the trailing newline
// of sysfs and procfs values.
QString readValue(const QString& path)
{
    QByteArray bytes;
    if (!QFileInfo(path).isFile() || !ReadFileHead(path, kValueLimit, &bytes)) return {};
    return QString::fromUtf8(bytes).trimmed();
}

// Uses the same guards as readValue but returns the raw bytes, untrimmed, under the larger limit.
// Callers use it for NUL-separated command lines, account lists, udev data and rule files.
QByteArray readList(const QString& path)
{
    QByteArray bytes;
    if (!QFileInfo(path).isFile() || !ReadFileHead(path, kListLimit, &bytes)) return {};
    return bytes;
}

// Gives only the last part of a symlink's target, such as a driver's name from a sysfs "driver"
// link; a path that is not a symlink gives empty.
QString linkName(const QString& link)
{
    const QFileInfo info(link);
    return info.isSymLink() ? QFileInfo(info.symLinkTarget()).fileName() : QString();
}

// Goes by the kernel name alone, so callers pass the resolved node and a by-id link is classed by
// what it leads to.
PortFinding::Kind kindOf(const QString& systemPath)
{
    const QString name = QFileInfo(systemPath).fileName();
    if (systemPath.startsWith(QLatin1String("/dev/pts/"))) return PortFinding::Kind::PseudoTerminal;
    if (name.startsWith(QLatin1String("ttyUSB"))) return PortFinding::Kind::UsbSerial;
    if (name.startsWith(QLatin1String("ttyACM"))) return PortFinding::Kind::UsbAcm;
    if (name.startsWith(QLatin1String("ttyS"))) return PortFinding::Kind::BuiltIn;
    return PortFinding::Kind::Other;
}

bool usb(const PortFinding& f)
{
    // A vendor id read from sysfs makes a port count as USB even under another kernel name, such
    // as a vendor driver's own.
    return f.Type == PortFinding::Kind::UsbSerial || f.Type == PortFinding::Kind::UsbAcm || !f.VendorId.isEmpty();
}

// "0403" as a udev PRODUCT value writes it: lower case, no leading zeros.
QString productHex(const QString& id)
{
    // Example: "00A1" becomes "a1". An id that does not parse as hex is only lowered.
    bool ok = false;
    const uint v = id.toUInt(&ok, 16);
    return ok ? QString::number(v, 16) : id.toLower();
}

QString kindWord(PortFinding::Kind k)
{
    // Provides the words the description and the JSON use for a kind; Other falls through to the
    // generic name after the switch.
    switch (k) {
        case PortFinding::Kind::UsbSerial:
            return QStringLiteral("USB serial adapter");
        case PortFinding::Kind::UsbAcm:
            return QStringLiteral("USB modem-class device");
        case PortFinding::Kind::BuiltIn:
            return QStringLiteral("built-in serial port");
        case PortFinding::Kind::PseudoTerminal:
            return QStringLiteral("pseudo-terminal");
        case PortFinding::Kind::Other:
            break;
    }
    return QStringLiteral("serial device");
}

// The kernel writes its messages to this tty and may read a login from it.
bool consoleRunsOn(const DoctorEnvironment& env, const QString& name)
{
    // Either source makes the tty a console: its own "console" flag reading "Y", or its name among
    // the space-separated active consoles, where "ttyS0 tty0" splits into both names.
    if (readValue(env.Under(QStringLiteral("/sys/class/tty/") + name + QStringLiteral("/console"))) ==
        QLatin1String("Y"))
        return true;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return readValue(env.Under(QStringLiteral("/sys/class/tty/console/active")))
        .split(space, Qt::SkipEmptyParts)
        .contains(name);
}

// A login program waiting on the tty, told by its arguments (readable for
// every user's processes) or its open handles (root sees those).
QString loginOn(const DoctorEnvironment& env, const QString& name)
{
    // Arguments and handles are read only for a process whose comm is one of these login programs.
    // The first such process on the tty ends the search, and the process bound can end it early
    // with no answer.
    static const QSet<QString> logins{QStringLiteral("agetty"), QStringLiteral("getty"), QStringLiteral("mingetty"),
                                      QStringLiteral("mgetty"), QStringLiteral("login"), QStringLiteral("sulogin")};
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    const QString node = QStringLiteral("/dev/") + name;
    const QDir proc(env.Under(QStringLiteral("/proc")));
    int seen = 0;
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!digits.match(entry).hasMatch()) continue;
        if (++seen > kMaxProcesses) break;
        const QString comm = readValue(proc.filePath(entry + QStringLiteral("/comm")));
        if (!logins.contains(comm)) continue;
        bool on = false;
        // The command line is NUL-separated, and an argument matches either as the bare name or as
        // the /dev path.
        for (const QByteArray& arg : readList(proc.filePath(entry + QStringLiteral("/cmdline"))).split('\0')) {
            const QString a = QString::fromLocal8Bit(arg);
            if (a == name || a == node) on = true;
        }
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        int count = 0;
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // The test of `on` comes first, so a match by argument skips the handle walk and a
            // match by handle stops it. Each handle target is mapped back through SystemPath
            // before it is compared.
            if (on || ++count > kMaxFdsPerProcess) break;
            on = env.SystemPath(QFile::symLinkTarget(fds.filePath(fd))) == node;
        }
        if (on) return QStringLiteral("a login (%1, PID %2) waits on it").arg(comm, entry);
    }
    return {};
}

// Shared by ReservedPortReason, Examine and checkAccess, so the same words appear wherever the
// console is the reason.
const QString kConsoleReason = QStringLiteral("the kernel console runs on it");

// A process-wide switch that is only stored and read here; being atomic, it may be set on one
// thread and read on another.
std::atomic<bool> reservedAllowed{false};

}  // namespace

QString ReservedPortReason(const QString& device, const DoctorEnvironment& env)
{
    if (device.isEmpty()) return {};
    const QFileInfo info(device);
    // Resolving first turns a by-id link into its kernel node, whose name the console and login
    // tests need. A device that does not exist is tested under the name given.
    const QString node = env.SystemPath(info.exists() ? info.canonicalFilePath() : device);
    // A pseudo-terminal is never reserved, whatever program is on its far end.
    if (kindOf(node) == PortFinding::Kind::PseudoTerminal) return {};
    const QString name = QFileInfo(node).fileName();
    if (consoleRunsOn(env, name)) return kConsoleReason;
    return loginOn(env, name);
}

void AllowReservedPorts(bool allow) { reservedAllowed = allow; }
bool ReservedPortsAllowed() { return reservedAllowed; }

// ---------------------------------------------------------------------------
// Environment

DoctorEnvironment DoctorEnvironment::ThisMachine()
{
    DoctorEnvironment env;
    // Takes the real user id. The groups are the supplementary list, and the effective group is
    // added below when that list leaves it out.
    env.Uid = ::getuid();
    if (const passwd* pw = ::getpwuid(env.Uid)) env.UserName = QString::fromLocal8Bit(pw->pw_name);
    // A count of zero asks only for the number of groups; on failure or none, the list stays empty
    // and only the effective group goes in.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int n = ::getgroups(count, groups.data());
        for (int i = 0; i < n; ++i) env.ProcessGroups << groups[size_t(i)];
    }
    if (!env.ProcessGroups.contains(::getegid())) env.ProcessGroups << ::getegid();
    env.OwnPid = ::getpid();
    env.Ownership = [](const QString& path, NodeOwnership* out) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
        *out = {st.st_uid, st.st_gid, uint(st.st_mode & 07777), {}};
        // A character device leaves notDevice empty; anything else is named by its type, so
        // checkAccess can say what was mapped.
        if (!S_ISCHR(st.st_mode))
            out->notDevice = S_ISREG(st.st_mode)    ? QStringLiteral("regular file")
                             : S_ISFIFO(st.st_mode) ? QStringLiteral("FIFO")
                             : S_ISDIR(st.st_mode)  ? QStringLiteral("folder")
                             : S_ISSOCK(st.st_mode) ? QStringLiteral("socket")
                             : S_ISBLK(st.st_mode)  ? QStringLiteral("block device")
                                                    : QStringLiteral("special file");
        return true;
    };
    return env;
}

QString DoctorEnvironment::Under(const QString& systemPath) const
{
    // With no root, or "/", paths pass unchanged. With Root "/tmp/m", "/dev/ttyS0" becomes
    // "/tmp/m/dev/ttyS0", and cleanPath removes the doubled slash.
    if (Root.isEmpty() || Root == QLatin1String("/")) return systemPath;
    return QDir::cleanPath(Root + QLatin1Char('/') + systemPath);
}

QString DoctorEnvironment::SystemPath(const QString& path) const
{
    // Maps back the other way: "/tmp/m/dev/ttyS0" becomes "/dev/ttyS0", and a path outside the
    // root is returned unchanged.
    if (Root.isEmpty() || Root == QLatin1String("/")) return path;
    // Resolved paths start with the root's own resolved form.
    for (const QString& root : {QDir::cleanPath(Root), QFileInfo(Root).canonicalFilePath()}) {
        if (root.isEmpty()) continue;
        if (path == root) return QStringLiteral("/");
        // The added slash keeps root "/tmp/m" from matching "/tmp/mx/dev/ttyS0".
        if (path.startsWith(root + QLatin1Char('/'))) return path.mid(root.size());
    }
    return path;
}

// ---------------------------------------------------------------------------
// Texts

QString PortFinding::Label() const
{
    const QString device = Present ? Device : MapDevice;
    // A port that is absent shows the device the map named. Example: number 3 on /dev/ttyUSB0
    // gives "Com 3 (/dev/ttyUSB0)", and an unnumbered port shows only its device.
    return Number > 0 ? QStringLiteral("Com %1 (%2)").arg(Number).arg(device) : device;
}

QString PortFinding::Description() const
{
    // A node that is not a device gets only that note, and none of the adapter details.
    if (!NotDevice.isEmpty()) return NotDevice + QStringLiteral(", not a serial device");
    QString name = (Manufacturer + QLatin1Char(' ') + Product).trimmed();
    // When the product string already begins with the manufacturer, only the product is kept.
    // Example: "Maker" and "Maker Cable" give "Maker Cable", not "Maker Maker Cable".
    if (!Manufacturer.isEmpty() && Product.startsWith(Manufacturer)) name = Product;
    if (name.isEmpty()) name = kindWord(Type);
    QStringList detail;
    if (!VendorId.isEmpty()) detail << VendorId + QLatin1Char(':') + ProductId;
    if (!Driver.isEmpty()) detail << Driver;
    if (!Serial.isEmpty()) detail << QStringLiteral("serial ") + Serial;
    if (Placeholder) detail << QStringLiteral("no UART");
    if (Console) detail << QStringLiteral("kernel console");
    return detail.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, detail.join(QStringLiteral(", ")));
}

QString PortFinding::AccessText() const
{
    // Missing comes before unknown, which covers a failed stat or no ownership function. The group
    // suffix tells whether a new login suffices or the user must join the group.
    if (!Present) return QStringLiteral("missing");
    if (!AccessKnown) return QStringLiteral("unknown");
    if (Readable && Writable) return QStringLiteral("read/write");
    QString what = !Readable && !Writable ? QStringLiteral("no access")
                   : Readable             ? QStringLiteral("read only")
                                          : QStringLiteral("write only");
    if (!Group.isEmpty())
        what += InGroupNotActive ? QStringLiteral(" (group %1: log in again)").arg(Group)
                                 : QStringLiteral(" (needs group %1)").arg(Group);
    return what;
}

QString PortFinding::HolderText() const
{
    QStringList parts;
    for (const PortHolder& h : Holders) {
        // The eleventh entry becomes the count of the rest. Example: 14 holders give ten named
        // entries and "and 4 more".
        if (parts.size() == kHoldersShown) {
            parts << QStringLiteral("and %1 more").arg(Holders.size() - kHoldersShown);
            break;
        }
        // Stale lock entries take one of the ten places like any live holder.
        if (h.Stale) {
            parts << QStringLiteral("stale lock of PID %1").arg(h.Pid);
            continue;
        }
        QStringList notes{QStringLiteral("PID %1").arg(h.Pid)};
        if (h.Self) notes << QStringLiteral("this program");
        if (h.Lock) notes << QStringLiteral("lock file");
        parts << QStringLiteral("%1 (%2)").arg(h.Name.isEmpty() ? QStringLiteral("?") : h.Name,
                                               notes.join(QStringLiteral(", ")));
    }
    return parts.join(QStringLiteral("; "));
}

QString PortFinding::ProblemSentence() const
{
    // The troubles that stop an exchange come first; the latency timer only
    // slows one down.
    static const PortWarning::Kind order[] = {PortWarning::Kind::Missing,      PortWarning::Kind::NotDevice,
                                              PortWarning::Kind::Permission,   PortWarning::Kind::Held,
                                              PortWarning::Kind::Placeholder,  PortWarning::Kind::Brltty,
                                              PortWarning::Kind::ModemManager, PortWarning::Kind::Latency};
    // Returns the text of the first warning kind in this order, not the first warning added. A
    // port with both a latency warning and a permission warning therefore reports the permission
    // one. The final period is dropped so the sentence can sit inside another; no warnings give
    // empty.
    for (PortWarning::Kind k : order)
        for (const PortWarning& w : Warnings)
            if (w.Type == k) {
                QString t = w.Text;
                if (t.endsWith(u'.')) t.chop(1);
                return t;
            }
    return {};
}

QString PortFinding::LoopTestRefusal() const
{
    // Text sent to the console or a login lands on whatever listens there;
    // into a port another program holds, it lands in that program's line.
    if (!Reserved.isEmpty()) return QStringLiteral("not tested: ") + Reserved;
    QStringList others;
    qsizetype count = 0;
    for (const PortHolder& h : Holders) {
        // Only other live holders stop the test; this program's own handle and stale locks do not.
        if (h.Self || h.Stale) continue;
        if (++count <= kHoldersShown)
            others << QStringLiteral("%1 (PID %2)")
                          .arg(h.Name.isEmpty() ? QStringLiteral("a process") : h.Name)
                          .arg(h.Pid);
    }
    // Counts every other holder but names at most ten, the rest as "and N more".
    if (count > kHoldersShown) others << QStringLiteral("and %1 more").arg(count - kHoldersShown);
    return others.isEmpty() ? QString()
                            : QStringLiteral("not tested: held open by ") + others.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------------------
// The examination

PortDoctor::PortDoctor(DoctorEnvironment env) : m_env(std::move(env)) {}

QList<PortFinding> PortDoctor::Examine(const QString& folder) const
{
    QList<PortFinding> findings;
    QSet<QString> covered;
    // The map's entries come first and keep their COM numbers; each row is about the node its
    // device resolves to.
    const PortMap map = PortMap::Load(folder, m_env.Under(QStringLiteral("/dev")));
    for (const PortMap::Entry& e : map.Entries()) {
        PortFinding f;
        f.Number = e.number;
        f.NumberSource = e.source;
        f.MapDevice = m_env.SystemPath(e.device);
        // The map may give a stable link (by-id, a simulator's link): the row
        // is about the node it leads to.
        const QFileInfo info(e.device);
        f.Present = info.exists();
        const QString node = f.Present ? info.canonicalFilePath() : e.device;
        f.Device = m_env.SystemPath(node);
        // Holds resolved system paths, so a by-id link to a node the map already numbers adds no
        // second row.
        covered.insert(f.Device);
        findings << f;
    }

    // Adapters with a by-id name under a kernel name the map does not number
    // (vendor drivers' own names).
    const QDir byIdDir(m_env.Under(QStringLiteral("/dev/serial/by-id")));
    // Entries come in name order, so the first by-id link found for a node is the one each row
    // shows.
    QHash<QString, QString> byIdOf;  // node system path -> by-id system path
    for (const QFileInfo& link :
         byIdDir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // exists() follows the link, so a link whose adapter is unplugged is skipped.
        if (!link.isSymLink() || !link.exists()) continue;
        const QString node = m_env.SystemPath(link.canonicalFilePath());
        if (!byIdOf.contains(node)) byIdOf.insert(node, m_env.SystemPath(link.absoluteFilePath()));
        if (covered.contains(node)) continue;
        covered.insert(node);
        PortFinding f;
        f.Device = node;
        f.MapDevice = m_env.SystemPath(link.absoluteFilePath());
        findings << f;
    }

    for (PortFinding& f : findings) {
        f.ById = byIdOf.value(f.Device);
        f.Type = kindOf(f.Device);
        // A missing port gets only the Missing warning; with no node, describe, checkAccess and
        // the reserved test would have nothing to read.
        if (!f.Present) {
            PortWarning w;
            w.Type = PortWarning::Kind::Missing;
            w.Short = QStringLiteral("missing");
            w.Text = QStringLiteral("%1 does not exist.").arg(f.Label());
            w.Fix = f.NumberSource == PortMap::Source::File
                        ? QStringLiteral(
                              "ComPorts.txt names a device that is not there: plug the adapter in, start "
                              "the simulator, or correct the line COM%1 in ComPorts.txt.")
                              .arg(f.Number)
                        : QStringLiteral("Plug the adapter in again.");
            f.Warnings << w;
            continue;
        }
        describe(f);
        checkAccess(f);
        // The console reason comes first; a pseudo-terminal is never reserved; any other port gets
        // the walk for a login program.
        f.Reserved = f.Console                                     ? kConsoleReason
                     : f.Type == PortFinding::Kind::PseudoTerminal ? QString()
                                                                   : loginOn(m_env, QFileInfo(f.Device).fileName());
    }
    // Runs after every row is described, because it walks /proc once for all rows and needs each
    // row's kind and vendor id.
    findHolders(findings);

    // Numbered ports in number order, then unnumbered, placeholders last.
    std::stable_sort(findings.begin(), findings.end(), [](const PortFinding& a, const PortFinding& b) {
        auto key = [](const PortFinding& f) {
            // The keys sort as (0, number) for numbered ports, (1, 0) for unnumbered ones and (2,
            // number) for placeholders. A numbered port with no UART therefore sorts after an
            // unnumbered adapter, and the stable sort keeps the found order among equals.
            return std::make_pair(f.Placeholder ? 2 : f.Number > 0 ? 0 : 1, f.Number);
        };
        return key(a) < key(b);
    });
    return findings;
}

PortFinding PortDoctor::ExamineDevice(const QString& device) const
{
    // Examines one device with no map number, no holder walk, no obstacle checks and no reserved
    // test: only what describe and checkAccess find.
    PortFinding f;
    const QFileInfo info(device);
    f.Present = info.exists();
    f.MapDevice = m_env.SystemPath(device);
    f.Device = m_env.SystemPath(f.Present ? info.canonicalFilePath() : device);
    f.Type = kindOf(f.Device);
    if (!f.Present) return f;
    describe(f);
    checkAccess(f);
    return f;
}

void PortDoctor::describe(PortFinding& f) const
{
    // A pseudo-terminal has no sysfs tty entry, so its description stays the kind word.
    if (f.Type == PortFinding::Kind::PseudoTerminal) return;  // no sysfs entry
    const QString name = QFileInfo(f.Device).fileName();
    f.Console = consoleRunsOn(m_env, name);
    const QString ttyDir = m_env.Under(QStringLiteral("/sys/class/tty/") + name);
    if (!QFileInfo(ttyDir).isDir()) return;

    const QString deviceLink = ttyDir + QStringLiteral("/device");
    const QString deviceDir = QFileInfo(deviceLink).canonicalFilePath();
    // Resolved so it compares with the resolved device folder; both walks stop as soon as they
    // leave /sys.
    const QString sysRoot = QFileInfo(m_env.Under(QStringLiteral("/sys"))).canonicalFilePath();
    if (!deviceDir.isEmpty()) {
        // The serial core puts its own "port" and "ctrl" devices between the
        // tty and the hardware's driver on recent kernels: look past them.
        QString dir = deviceDir;
        // Climbs at most four folders, taking the first driver link that is neither "port" nor
        // "ctrl".
        for (int level = 0; level < 4 && dir.startsWith(sysRoot + QLatin1Char('/')); ++level) {
            const QString driver = linkName(dir + QStringLiteral("/driver"));
            if (!driver.isEmpty() && driver != QLatin1String("port") && driver != QLatin1String("ctrl")) {
                f.Driver = driver;
                break;
            }
            dir = QFileInfo(dir).path();
        }
        // The USB device is the nearest parent with a vendor id.
        dir = deviceDir;
        // The USB interface sits below the USB device that carries idVendor, so the walk climbs up
        // to eight folders to find it.
        for (int level = 0; level < 8 && dir.startsWith(sysRoot + QLatin1Char('/')); ++level) {
            if (QFileInfo::exists(dir + QStringLiteral("/idVendor"))) {
                f.VendorId = readValue(dir + QStringLiteral("/idVendor")).toLower();
                f.ProductId = readValue(dir + QStringLiteral("/idProduct")).toLower();
                // The adapter's own strings: shown, never acted on.
                f.Serial = VisibleText(readValue(dir + QStringLiteral("/serial")));
                f.Manufacturer = VisibleText(readValue(dir + QStringLiteral("/manufacturer")));
                f.Product = VisibleText(readValue(dir + QStringLiteral("/product")));
                break;
            }
            dir = QFileInfo(dir).path();
        }
    }

    // A ttyS name the 8250 driver reserves without finding a UART reports
    // the UART type 0 ("unknown"): opening it fails or nothing is on the
    // line. A tty without the "type" file is another driver's and is taken
    // as real.
    if (f.Type == PortFinding::Kind::BuiltIn) {
        // readValue gives empty when the file is absent, so only the exact value "0" marks a
        // placeholder.
        const QString type = readValue(ttyDir + QStringLiteral("/type"));
        f.Placeholder = type == QLatin1String("0");
        if (f.Placeholder) {
            PortWarning w;
            w.Type = PortWarning::Kind::Placeholder;
            w.Short = QStringLiteral("no UART");
            w.Text = QStringLiteral("%1 has no UART behind it.").arg(f.Label());
            w.Fix = QStringLiteral(
                        "The kernel keeps the name %1, but no serial hardware answers there. Choose "
                        "another port.")
                        .arg(f.Device);
            f.Warnings << w;
        }
    }
}

void PortDoctor::checkAccess(PortFinding& f) const
{
    NodeOwnership own;
    // Without an ownership function, or when stat fails, access stays unknown and no permission
    // warning is added.
    if (!m_env.Ownership || !m_env.Ownership(m_env.Under(f.Device), &own)) {
        f.AccessKnown = false;
        return;
    }
    // A machine in a folder (Root set: tests, pictures) stands for its device
    // nodes with plain files; on the real tree a file is what it is.
    const bool realTree = m_env.Root.isEmpty() || m_env.Root == QLatin1String("/");
    // Checked only on the real tree, since a folder standing for a machine holds plain files where
    // the nodes would be.
    if (!own.notDevice.isEmpty() && realTree) {
        // A file mapped by mistake (or on purpose): the search refuses it, and
        // the table says what it is rather than "serial device".
        f.NotDevice = own.notDevice;
        PortWarning w;
        w.Type = PortWarning::Kind::NotDevice;
        w.Short = QStringLiteral("not a device");
        w.Text = QStringLiteral("%1 is a %2, not a serial device.").arg(f.Label(), f.NotDevice);
        w.Fix = f.NumberSource == PortMap::Source::File
                    ? QStringLiteral(
                          "Point the line COM%1 in ComPorts.txt at the serial device (/dev/ttyUSB0, a "
                          "/dev/serial/by-id name) or at the simulator's pseudo-terminal.")
                          .arg(f.Number)
                    : QStringLiteral("Choose a serial device instead.");
        f.Warnings << w;
    }
    // For uid 0 neither the bits nor the permission warning are worked out.
    if (m_env.Uid == 0) return;  // root opens anything
    uint bits;
    // The usual Unix choice: owner bits for the owner, else group bits when any process group
    // matches, else the others' bits. Example: mode 0660, root:dialout, with the user in dialout
    // gives (0660 >> 3) & 7 = 6, which is read and write.
    if (own.uid == m_env.Uid)
        bits = (own.mode >> 6) & 7;
    else if (m_env.ProcessGroups.contains(own.gid))
        bits = (own.mode >> 3) & 7;
    else
        bits = own.mode & 7;
    f.Readable = bits & 4;
    f.Writable = bits & 2;
    if (f.Readable && f.Writable) return;

    // The group that would give access, when its bits do.
    const bool groupGives = ((own.mode >> 3) & 6) == 6 && own.gid != 0;
    QString groupName;
    bool member = false;
    // Lines read name:password:gid:members; the first line with the node's gid names the group. A
    // member list that has the user sets member even though the process lacks the group.
    const QStringList groups = SplitLines(readList(m_env.Under(QStringLiteral("/etc/group"))), 100000);
    for (const QString& line : groups) {
        const QStringList p = line.split(u':');
        if (p.size() < 4 || p[2].toUInt() != own.gid) continue;
        groupName = p[0];
        member = p[3].split(u',', Qt::SkipEmptyParts).contains(m_env.UserName);
        break;
    }
    // The user's primary group counts as membership too.
    const QStringList users = SplitLines(readList(m_env.Under(QStringLiteral("/etc/passwd"))), 100000);
    for (const QString& line : users) {
        const QStringList p = line.split(u':');
        if (p.size() >= 4 && p[0] == m_env.UserName && p[3].toUInt() == own.gid) member = true;
    }

    PortWarning w;
    w.Type = PortWarning::Kind::Permission;
    w.Short = QStringLiteral("no access");
    // "$USER" stands in when the name is unknown, so the suggested command can still be typed as
    // shown.
    const QString user = m_env.UserName.isEmpty() ? QStringLiteral("$USER") : m_env.UserName;
    if (groupGives && !groupName.isEmpty()) {
        f.Group = groupName;
        f.InGroupNotActive = member;
        // The user is listed for the group, yet the running process lacks it: the login began
        // before the user joined.
        if (member) {
            w.Text = QStringLiteral("%1 may not be opened yet: %2 is in the group %3, but this login started before.")
                         .arg(f.Label(), user, groupName);
            w.Fix = QStringLiteral("Log out and in again (or restart the machine) so that the group %1 takes effect.")
                        .arg(groupName);
        } else {
            w.Text = QStringLiteral("%1 may not be opened by %2: the port belongs to the group %3.")
                         .arg(f.Label(), user, groupName);
            w.Fix = QStringLiteral("Add %1 to the group %2, then log out and in again:\nsudo usermod -aG %2 %1")
                        .arg(user, groupName);
        }
    } else if (f.Type == PortFinding::Kind::PseudoTerminal) {
        // Its owner is whoever started the program at the far end.
        QString owner = QStringLiteral("user %1").arg(own.uid);
        // The last passwd line with the owner's uid wins; an unlisted uid keeps "user N".
        for (const QString& line : users) {
            const QStringList p = line.split(u':');
            if (p.size() >= 3 && p[2].toUInt() == own.uid) owner = p[0];
        }
        w.Text = QStringLiteral("%1 may not be opened by %2: the pseudo-terminal belongs to %3.")
                     .arg(f.Label(), user, owner);
        w.Fix = QStringLiteral("Start the program at its far end (the simulator, socat) as %1.").arg(user);
    } else {
        // No group gives access: only the owner may open it.
        QString owner = own.uid == 0 ? QStringLiteral("root") : QStringLiteral("user %1").arg(own.uid);
        for (const QString& line : users) {
            const QStringList p = line.split(u':');
            if (p.size() >= 3 && p[2].toUInt() == own.uid) owner = p[0];
        }
        const QString name = QFileInfo(f.Device).fileName();
        const QString reserved = f.Console ? kConsoleReason : loginOn(m_env, name);
        // A console or login tty gets only the advice to choose another port, never a rule or a
        // group.
        if (!reserved.isEmpty()) {
            // Giving the console or a login's tty to a group would let the
            // group read what is typed there: never offered.
            w.Text = QStringLiteral("%1 may not be opened by %2: only %3 may, and %4.")
                         .arg(f.Label(), user, owner, reserved);
            w.Fix = QStringLiteral("It is not a port for a meter: choose another port.");
        } else {
            // The group dialout gives serial ports; said only as far as the
            // user does not have it yet.
            uint dialout = 0;
            // dialout stays 0 when no dialout line exists; then the passwd test below cannot set
            // listed, and active stays false.
            bool listed = false;
            for (const QString& line : groups) {
                const QStringList p = line.split(u':');
                if (p.size() < 4 || p[0] != QLatin1String("dialout")) continue;
                dialout = p[2].toUInt();
                listed = p[3].split(u',', Qt::SkipEmptyParts).contains(m_env.UserName);
                break;
            }
            for (const QString& line : users) {
                const QStringList p = line.split(u':');
                if (dialout && p.size() >= 4 && p[0] == m_env.UserName && p[3].toUInt() == dialout) listed = true;
            }
            // The process already has dialout, so only the rule and a replug or restart remain,
            // and the Fix ends there.
            const bool active = dialout && m_env.ProcessGroups.contains(dialout);
            w.Text = QStringLiteral("%1 may not be opened by %2: only %3 may.").arg(f.Label(), user, owner);
            w.Fix = QStringLiteral("Give the port to the group dialout with the udev rule below, then %1")
                        .arg(f.Type == PortFinding::Kind::BuiltIn ? QStringLiteral("restart the machine")
                                                                  : QStringLiteral("replug the adapter or restart"));
            if (active)
                w.Fix += u'.';
            else if (listed)
                w.Fix += QStringLiteral("; %1 is in that group already: log out and in again.").arg(user);
            else
                w.Fix += QStringLiteral(", and add %1 to that group:\nsudo usermod -aG dialout %1").arg(user);
            // The rule is keyed by kernel name. Example: KERNEL=="ttyS1" with group dialout and
            // mode 0660.
            w.UdevRule = QStringLiteral("KERNEL==\"%1\", GROUP=\"dialout\", MODE=\"0660\"").arg(name);
            w.RuleFile = kRuleFile;
        }
    }
    f.Warnings << w;
}

void PortDoctor::findHolders(QList<PortFinding>& findings) const
{
    // Maps a resolved system path to every row index on that node, since two map entries may lead
    // to the same node.
    QHash<QString, QList<int>> byDevice;
    for (int i = 0; i < findings.size(); ++i)
        if (findings[i].Present) byDevice[findings[i].Device] << i;

    const QDir proc(m_env.Under(QStringLiteral("/proc")));
    QHash<qint64, QString> names;
    // The pid of a running modem manager, 0 when none was seen; findObstacles takes it as a yes or
    // no.
    qint64 modemManager = 0;
    int seen = 0;
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!digits.match(entry).hasMatch()) continue;
        if (++seen > kMaxProcesses) break;
        const qint64 pid = entry.toLongLong();
        // Any process may name itself anything: shown, never acted on.
        const QString name = VisibleText(readValue(proc.filePath(entry + QStringLiteral("/comm"))));
        // Names are kept for every pid seen, so a lock file's pid can be named later without
        // reading /proc again.
        names.insert(pid, name);
        if (name == QLatin1String("ModemManager")) modemManager = pid;
        // Processes of other users are not readable unless we are root: the
        // list is the processes this user may see.
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        int count = 0;
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (++count > kMaxFdsPerProcess) break;
            // The handle's target is compared as it stands with the rows' system paths.
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.isEmpty()) continue;
            const auto it = byDevice.constFind(target);
            if (it == byDevice.constEnd()) continue;
            for (int i : *it) {
                PortFinding& f = findings[i];
                // A process with several handles on one port is listed once.
                if (std::any_of(f.Holders.begin(), f.Holders.end(), [&](const PortHolder& h) { return h.Pid == pid; }))
                    continue;
                f.Holders << PortHolder{pid, name, pid == m_env.OwnPid, false, false};
            }
        }
    }

    for (PortFinding& f : findings) {
        if (!f.Present) continue;
        // Lock files of the programs that still use the old convention.
        const QString name = QFileInfo(f.Device).fileName();
        QSet<QString> lockFiles;
        for (const char* dir : {"/run/lock/", "/var/lock/"}) {
            // Both lock folders are tried. When one is a link to the other, the canonical path
            // lets the same file be read only once.
            const QString path = m_env.Under(QLatin1String(dir) + QStringLiteral("LCK..") + name);
            const QFileInfo info(path);
            if (!info.isFile() || lockFiles.contains(info.canonicalFilePath())) continue;
            lockFiles.insert(info.canonicalFilePath());
            // Either ten ASCII digits or a binary int.
            QByteArray bytes;
            ReadFileHead(path, 64, &bytes);
            bool ok = false;
            // A text pid, padded or not, is parsed first. Otherwise four bytes are taken as a
            // binary int in host order.
            qint64 pid = QString::fromLatin1(bytes).trimmed().toLongLong(&ok);
            if (!ok && bytes.size() == 4) pid = *reinterpret_cast<const qint32*>(bytes.constData());
            // A pid already found through its handles is not listed again as a lock holder.
            if (pid <= 0) continue;
            if (std::any_of(f.Holders.begin(), f.Holders.end(), [&](const PortHolder& h) { return h.Pid == pid; }))
                continue;
            // The process counts as alive while its /proc folder exists; the name comes from the
            // walk and stays empty when it was never seen.
            const bool alive = QFileInfo::exists(proc.filePath(QString::number(pid)));
            PortHolder h{pid, names.value(pid), pid == m_env.OwnPid, true, !alive};
            f.Holders << h;
            if (!alive) {
                PortWarning w;
                w.Type = PortWarning::Kind::Held;
                w.Short = QStringLiteral("stale lock");
                w.Text = QStringLiteral("%1 has a stale lock file of PID %2, a process that has ended.")
                             .arg(f.Label())
                             .arg(pid);
                w.Fix = QStringLiteral(
                            "Programs that honour lock files refuse the port until it is removed:\n"
                            "sudo rm %1")
                            .arg(m_env.SystemPath(path));
                f.Warnings << w;
            }
        }

        // A pseudo-terminal's far end (the simulator) keeps its own handle;
        // that is how it works, not a trouble.
        QStringList others;
        QList<qint64> pids;
        // Every other live holder goes into the pid list; only the first ten are named in the
        // sentence.
        for (const PortHolder& h : f.Holders)
            if (!h.Self && !h.Stale) {
                if (pids.size() < kHoldersShown)
                    others << QStringLiteral("%1 (PID %2)")
                                  .arg(h.Name.isEmpty() ? QStringLiteral("a process") : h.Name)
                                  .arg(h.Pid);
                pids << h.Pid;
            }
        if (pids.size() > kHoldersShown) others << QStringLiteral("and %1 more").arg(pids.size() - kHoldersShown);
        // On a pseudo-terminal the far end's handle is how it works, so no in-use warning is made.
        if (!others.isEmpty() && f.Type != PortFinding::Kind::PseudoTerminal) {
            PortWarning w;
            w.Type = PortWarning::Kind::Held;
            w.Short = QStringLiteral("in use");
            w.Text = QStringLiteral("%1 is held open by %2.").arg(f.Label(), others.join(QStringLiteral(", ")));
            QStringList ids;
            // The kill command lists only the first ten pids; the note below counts the rest.
            for (qint64 p : pids.first(std::min(pids.size(), qsizetype(kHoldersShown)))) ids << QString::number(p);
            w.Fix = QStringLiteral("Close that program, or end it:\nkill %1").arg(ids.join(u' '));
            if (pids.size() > kHoldersShown)
                w.Fix += QStringLiteral("\n(and %1 more processes: gaugeset ports --json lists them all)")
                             .arg(pids.size() - kHoldersShown);
            // When the modem manager is among any holders, its advice replaces the kill command.
            if (std::any_of(f.Holders.begin(), f.Holders.end(),
                            [](const PortHolder& h) { return h.Name == QLatin1String("ModemManager"); }))
                w.Fix = QStringLiteral(
                    "ModemManager opened the adapter to look for a modem. Mark the adapter to be "
                    "ignored (see the ModemManager advice), or if no modem is used:\n"
                    "sudo systemctl disable --now ModemManager");
            f.Warnings << w;
        }
        findObstacles(f, modemManager);
    }
}

void PortDoctor::findObstacles(PortFinding& f, bool modemManager) const
{
    const QString name = QFileInfo(f.Device).fileName();
    // The udev match on vendor and product; empty when sysfs gave no vendor id.
    const QString idMatch =
        f.VendorId.isEmpty()
            ? QString()
            : QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"").arg(f.VendorId, f.ProductId);

    // ModemManager opens new USB serial devices to ask them whether they are
    // a modem, unless udev marks them to be ignored.
    if (modemManager && usb(f)) {
        // The tty's "dev" file holds major:minor, which names its file in the udev database as c
        // followed by that pair.
        const QString majorMinor =
            readValue(m_env.Under(QStringLiteral("/sys/class/tty/") + name + QStringLiteral("/dev")));
        const QByteArray udev = majorMinor.isEmpty()
                                    ? QByteArray()
                                    : readList(m_env.Under(QStringLiteral("/run/udev/data/c") + majorMinor));
        // A node that is not marked to be ignored, or has no udev data at all, gets the warning.
        if (!udev.contains("E:ID_MM_DEVICE_IGNORE=1")) {
            PortWarning w;
            w.Type = PortWarning::Kind::ModemManager;
            w.Short = QStringLiteral("ModemManager");
            w.Text = QStringLiteral(
                         "ModemManager is running and may open %1 to look for a modem, which takes the "
                         "port or garbles the first exchanges.")
                         .arg(f.Label());
            if (!idMatch.isEmpty()) {
                w.Fix = QStringLiteral(
                    "Tell ModemManager to leave the adapter alone with the udev rule below, then:\n"
                    "sudo udevadm control --reload-rules && sudo udevadm trigger\n"
                    "and replug the adapter. If no modem is used at all:\n"
                    "sudo systemctl disable --now ModemManager");
                w.UdevRule = idMatch + QStringLiteral(", ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
                w.RuleFile = kRuleFile;
            } else {
                w.Fix = QStringLiteral("If no modem is used:\nsudo systemctl disable --now ModemManager");
            }
            f.Warnings << w;
        }
    }

    // brltty claims some USB serial chips for Braille displays; the adapter
    // then loses its device node. Its udev rules list the ids it takes; a
    // rule file of the same name in /etc masks it.
    if (!f.VendorId.isEmpty()) {
        // Built in the PRODUCT form. Example: "00a1" and "0b02" give "a1/b02/".
        const QString product = productHex(f.VendorId) + QLatin1Char('/') + productHex(f.ProductId) + QLatin1Char('/');
        const QRegularExpression attrs(
            QStringLiteral("idVendor}==\"%1\".*idProduct}==\"%2\"").arg(f.VendorId, f.ProductId),
            QRegularExpression::CaseInsensitiveOption);
        // /etc is searched first, and the first rule file that claims the id ends the search.
        for (const char* dir : {"/etc/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
            const QDir rules(m_env.Under(QLatin1String(dir)));
            bool found = false;
            for (const QFileInfo& file : rules.entryInfoList({QStringLiteral("*brltty*.rules")}, QDir::Files)) {
                const QString masked = m_env.Under(QStringLiteral("/etc/udev/rules.d/") + file.fileName());
                const bool inEtc = QLatin1String(dir) == QLatin1String("/etc/udev/rules.d");
                // A vendor file with a file or link of the same name in /etc is masked, and
                // skipped.
                if (!inEtc && (QFileInfo(masked).isSymLink() || QFileInfo::exists(masked)))
                    continue;  // overridden (masked) in /etc
                // An empty file in /etc is itself a mask and claims nothing.
                if (inEtc && readList(file.absoluteFilePath()).trimmed().isEmpty()) continue;
                const QString text = QString::fromUtf8(readList(file.absoluteFilePath()));
                bool claims = false;
                for (const QString& line : text.split(u'\n')) {
                    const QString l = line.trimmed();
                    if (l.startsWith(u'#')) continue;
                    // A line claims the id by the quoted PRODUCT prefix or by the vendor and
                    // product attribute pair; comment lines never claim it.
                    if (l.contains(QStringLiteral("\"") + product, Qt::CaseInsensitive) || attrs.match(l).hasMatch()) {
                        claims = true;
                        break;
                    }
                }
                if (!claims) continue;
                PortWarning w;
                w.Type = PortWarning::Kind::Brltty;
                w.Short = QStringLiteral("brltty");
                w.Text = QStringLiteral(
                             "brltty is installed and claims USB %1:%2, the id of %3: it may take the "
                             "adapter over, and its device node vanishes.")
                             .arg(f.VendorId, f.ProductId, f.Label());
                w.Fix = QStringLiteral(
                            "If no Braille display is used, remove brltty:\nsudo apt remove brltty\n"
                            "or mask its rule and replug the adapter:\nsudo ln -s /dev/null "
                            "/etc/udev/rules.d/%1")
                            .arg(file.fileName());
                f.Warnings << w;
                found = true;
                break;
            }
            if (found) break;
        }
    }

    // FTDI chips hold received bytes up to their latency timer (16 ms by
    // default) before passing them on: every reply arrives late.
    const QString latencyPath =
        m_env.Under(QStringLiteral("/sys/class/tty/") + name + QStringLiteral("/device/latency_timer"));
    const QString latency = readValue(latencyPath);
    bool ok = false;
    const int ms = latency.toInt(&ok);
    // Any value above 1 ms warns. A tty without the file has no number to parse, so it gets no
    // warning.
    if (ok && ms > 1) {
        PortWarning w;
        w.Type = PortWarning::Kind::Latency;
        w.Short = QStringLiteral("latency %1 ms").arg(ms);
        w.Text = QStringLiteral("The latency timer of %1 is %2 ms: every reply waits that long in the adapter.")
                     .arg(f.Label())
                     .arg(ms);
        w.Fix = QStringLiteral(
                    "Set it to 1 ms until the adapter is replugged:\n"
                    "echo 1 | sudo tee /sys/bus/usb-serial/devices/%1/latency_timer\n"
                    "The udev rule below sets it at every plug.")
                    .arg(name);
        // The rule names the driver, not this port, so one rule covers every such adapter.
        w.UdevRule = QStringLiteral(
            "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"");
        w.RuleFile = kRuleFile;
        f.Warnings << w;
    }
}

// ---------------------------------------------------------------------------
// The loop-back test

QString PortDoctor::LoopTest(SerialControl& port, Clock& clock, int waitMs)
{
    // Prefers the port's own detail, then a fixed wording for NotSerial, then the general reason.
    const auto failureText = [&port] {
        const PortFailure f = port.Failure();
        if (!f.detail.isEmpty()) return f.detail;
        if (f.kind == PortFailure::Kind::NotSerial) return QStringLiteral("not a serial port");
        return f.reason;
    };
    // Closes first so the fixed format and the absence of handshaking apply to a fresh open.
    if (port.PortOpen()) port.SetPortOpen(false);
    port.ClearFailure();
    port.SetSettings(LineFormat{9600, 'n', 8, StopBits::One});
    port.SetHandshaking(0);
    if (port.Failure().failed() || !port.SetPortOpen(true))
        return QStringLiteral("cannot be opened: %1").arg(failureText());
    // Plain text that no meter language takes for a request.
    const QByteArray probe("gaugeset loop test 0123456789\r\n");
    // Reads out bytes already waiting, so they are not counted as the echo.
    port.Input();  // what waited is not an answer
    port.Output(probe);
    const qint64 deadline = clock.NowMs() + waitMs;
    QByteArray back;
    // Bounded by the deadline; each wait returns to the event loop.
    while (back.size() < probe.size() && clock.NowMs() < deadline && !port.Failure().failed()) {
        // The loop ends when as many bytes as the probe has came back, at the deadline, or on a
        // port failure.
        if (port.InBufferCount() == 0) clock.WaitUntil(deadline);
        back += port.Input();
    }
    // One last read picks up bytes that arrived as the loop ended.
    back += port.Input();
    const bool failed = port.Failure().failed();
    // The failure text is read before the port is closed.
    const QString failure = failed ? failureText() : QString();
    port.SetPortOpen(false);
    if (back.isEmpty() && failed) return QStringLiteral("the port failed during the test: %1").arg(failure);
    if (back.isEmpty()) return QStringLiteral("nothing comes back (no echo, no loop-back plug)");
    // Extra bytes after the probe still count as an echo; a partial or altered echo counts as
    // other bytes.
    if (back.startsWith(probe)) return QStringLiteral("echoes what is sent (echoing adapter or loop-back plug)");
    return QStringLiteral("returns other bytes (%1 bytes)").arg(back.size());
}

QString PortDoctor::LoopTest(const QString& device, int waitMs)
{
    // A fresh port object on the given path, timed by the system clock, runs the same test.
    QtSerialControl port(QString{});
    port.SetDevice(device);
    return LoopTest(port, SystemClock(), waitMs);
}

// ---------------------------------------------------------------------------

QString KnownPortProblem(const QString& folder, const QString& device, const DoctorEnvironment& env)
{
    if (device.isEmpty()) return {};
    const QFileInfo info(device);
    // The row matches by resolved node, by the map's device, or by the path as asked. Each call
    // runs a full Examine, holder walk included, and returns the first matching row's sentence.
    const QString node = env.SystemPath(info.exists() ? info.canonicalFilePath() : device);
    const QString asked = env.SystemPath(device);
    for (const PortFinding& f : PortDoctor(env).Examine(folder))
        if (f.Device == node || f.MapDevice == asked || f.Device == asked) return f.ProblemSentence();
    return {};
}

QString PermissionAdvice(const QString& device, const DoctorEnvironment& env)
{
    if (device.isEmpty()) return {};
    // Takes the first Permission warning only; other warnings give no advice here.
    for (const PortWarning& w : PortDoctor(env).ExamineDevice(device).Warnings) {
        if (w.Type != PortWarning::Kind::Permission) continue;
        // Commands stay on the line after a colon.
        QString fix = w.Fix;
        // The colon case is replaced first, so "group x:\nsudo ..." becomes "group x: sudo ..."
        // with one space, not two.
        fix.replace(QStringLiteral(":\n"), QStringLiteral(": "));
        fix.replace(u'\n', u' ');
        return w.Text + u' ' + fix +
               (w.UdevRule.isEmpty() ? QString() : QStringLiteral(" (gaugeset ports shows the rule)"));
    }
    return {};
}

QByteArray PortFindingsJson(const QList<PortFinding>& findings)
{
    QJsonArray ports;
    for (const PortFinding& f : findings) {
        QJsonObject o;
        // An unnumbered port writes null for com and "none" for numberFrom.
        o[QStringLiteral("com")] = f.Number > 0 ? QJsonValue(f.Number) : QJsonValue();
        o[QStringLiteral("numberFrom")] = f.Number == 0                             ? QStringLiteral("none")
                                          : f.NumberSource == PortMap::Source::File ? QStringLiteral("ComPorts.txt")
                                          : f.NumberSource == PortMap::Source::Wine ? QStringLiteral("wine")
                                                                                    : QStringLiteral("automatic");
        o[QStringLiteral("mapDevice")] = f.MapDevice;
        o[QStringLiteral("device")] = f.Device;
        o[QStringLiteral("byId")] = f.ById;
        o[QStringLiteral("present")] = f.Present;
        o[QStringLiteral("kind")] = kindWord(f.Type);
        o[QStringLiteral("description")] = f.Description();
        o[QStringLiteral("driver")] = f.Driver;
        o[QStringLiteral("vendorId")] = f.VendorId;
        o[QStringLiteral("productId")] = f.ProductId;
        o[QStringLiteral("serial")] = f.Serial;
        o[QStringLiteral("manufacturer")] = f.Manufacturer;
        o[QStringLiteral("product")] = f.Product;
        o[QStringLiteral("placeholder")] = f.Placeholder;
        o[QStringLiteral("console")] = f.Console;
        o[QStringLiteral("reserved")] = f.Reserved;
        o[QStringLiteral("access")] = f.AccessText();
        o[QStringLiteral("readable")] = f.Readable;
        o[QStringLiteral("writable")] = f.Writable;
        o[QStringLiteral("group")] = f.Group;
        QJsonArray holders;
        for (const PortHolder& h : f.Holders)
            holders.append(QJsonObject{{QStringLiteral("pid"), h.Pid},
                                       {QStringLiteral("name"), h.Name},
                                       {QStringLiteral("self"), h.Self},
                                       {QStringLiteral("lockFile"), h.Lock},
                                       {QStringLiteral("stale"), h.Stale}});
        o[QStringLiteral("holders")] = holders;
        QJsonArray warnings;
        for (const PortWarning& w : f.Warnings) {
            QJsonObject j{{QStringLiteral("text"), w.Text}, {QStringLiteral("fix"), w.Fix}};
            // The rule and its file are written only when the warning carries a rule; the test
            // result only when one was set.
            if (!w.UdevRule.isEmpty()) {
                j[QStringLiteral("udevRule")] = w.UdevRule;
                j[QStringLiteral("ruleFile")] = w.RuleFile;
            }
            warnings.append(j);
        }
        o[QStringLiteral("warnings")] = warnings;
        if (!f.TestResult.isEmpty()) o[QStringLiteral("test")] = f.TestResult;
        ports.append(o);
    }
    return QJsonDocument(ports).toJson(QJsonDocument::Indented);
}

}  // namespace gs
