// gs_ports_pictures: renders the Ports window to a PNG file. Run offscreen
// (QT_QPA_PLATFORM=offscreen):
//
//   gs_ports_pictures OUTDIR
//
// The machine it shows is built in a temporary folder (device nodes, sysfs,
// processes, udev data, lock files): a built-in port, a placeholder ttyS, an
// FTDI adapter with its 16 ms latency timer that ModemManager holds open, a
// CH341 adapter brltty claims and this user may not open, and a simulated
// meter's pseudo-terminal named in ComPorts.txt. Nothing else is read.
#include "protocol/port_doctor.h"
#include "ui/ports/frm_ports.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>

using namespace gs;

namespace {

// Builds a fake file tree under a root folder, joining each absolute path to the root, so
// "/dev/ttyS0" becomes root + "/dev/ttyS0".
class Machine {
public:
    explicit Machine(const QString& root) : m_root(root) {}
    // cleanPath collapses the doubled slash and any dot segments left by the join.
    QString at(const QString& p) const { return QDir::cleanPath(m_root + p); }
    void file(const QString& p, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(at(p)).path());
        QFile f(at(p));
        // A file that cannot be opened is skipped without a message.
        if (f.open(QIODevice::WriteOnly)) f.write(text);
    }
    void link(const QString& target, const QString& p)
    {
        QDir().mkpath(QFileInfo(at(p)).path());
        // The target is written as given: a relative target resolves from the link's folder, while
        // an absolute one points into the real system unless it was passed through at().
        QFile::link(target, at(p));
    }
    // Makes the device file, the sysfs dev number file, a hardware folder and a driver folder. It
    // then links the tty's device entry to the hardware folder, and the hardware's driver entry to
    // the driver folder, both by absolute paths inside the root.
    void tty(const QString& name, const QString& hw, const QString& driver, const QByteArray& dev)
    {
        file("/dev/" + name, "");
        file("/sys/class/tty/" + name + "/dev", dev + "\n");
        QDir().mkpath(at("/sys" + hw));
        QDir().mkpath(at("/sys/bus/drivers/" + driver));
        link(at("/sys" + hw), "/sys/class/tty/" + name + "/device");
        link(at("/sys/bus/drivers/" + driver), "/sys" + hw + "/driver");
    }
    void usb(const QString& name, int socket, const QByteArray& vid, const QByteArray& pid, const QString& driver,
             const QByteArray& maker, const QByteArray& product, const QByteArray& serial)
    {
        const QString dev = QStringLiteral("/devices/pci0000:00/usb1/1-%1").arg(socket);
        // The device number is major 188, with the minor taken from the name after "ttyUSB";
        // ttyUSB1 gives "188:1".
        tty(name, dev + QStringLiteral("/1-%1:1.0/").arg(socket) + name, driver, "188:" + name.mid(6).toUtf8());
        file("/sys" + dev + "/idVendor", vid + "\n");
        file("/sys" + dev + "/idProduct", pid + "\n");
        // An empty maker or serial leaves the file out, as the second adapter has neither.
        if (!maker.isEmpty()) file("/sys" + dev + "/manufacturer", maker + "\n");
        file("/sys" + dev + "/product", product + "\n");
        if (!serial.isEmpty()) file("/sys" + dev + "/serial", serial + "\n");
    }

private:
    QString m_root;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gs_ports_pictures OUTDIR\n");
        return 2;
    }
    // One folder holds the fake machine and the other serves as the program folder with
    // ComPorts.txt. Both are removed when main returns.
    QTemporaryDir root, folder;
    Machine m(root.path());
    m.file("/etc/group", "root:x:0:\ndialout:x:20:\ntech:x:1000:\n");
    m.file("/etc/passwd", "tech:x:1000:1000::/home/tech:/bin/sh\n");
    m.tty("ttyS0", "/devices/pnp0/00:04", "serial", "4:64");
    m.file("/sys/class/tty/ttyS0/type", "4\n");
    m.tty("ttyS1", "/devices/platform/serial8250/tty/ttyS1", "serial8250", "4:65");
    m.file("/sys/class/tty/ttyS1/type", "0\n");
    m.usb("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K1XYZ");
    // The latency file sits in the first adapter's tty folder, the hardware path that usb() built
    // for socket 1.
    m.file("/sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16\n");
    m.link("../../ttyUSB0", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0");
    m.usb("ttyUSB1", 2, "1a86", "7523", "ch341-uart", "", "USB Serial", "");
    m.link("../../ttyUSB1", "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");
    m.file("/usr/lib/udev/rules.d/85-brltty.rules",
           "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n");
    m.file("/proc/812/comm", "ModemManager\n");
    // The fd links point at device paths as the system would name them, not inside the root; they
    // tell which process holds which device.
    m.link("/dev/ttyUSB0", "/proc/812/fd/9");
    m.file("/proc/2231/comm", "meter_sim\n");
    m.link("/dev/pts/4", "/proc/2231/fd/5");
    m.file("/dev/pts/4", "");
    // The file name c188:1 matches the device number usb() gave ttyUSB1.
    m.file("/run/udev/data/c188:1", "E:ID_MM_DEVICE_IGNORE=1\n");
    QFile map(QDir(folder.path()).filePath(QStringLiteral("ComPorts.txt")));
    // The map names the pseudo-terminal by its path inside the root.
    if (map.open(QIODevice::WriteOnly)) map.write("COM5=" + m.at("/dev/pts/4").toUtf8() + "\n");
    map.close();

    DoctorEnvironment env;
    env.Root = root.path();
    env.Uid = 1000;
    env.UserName = QStringLiteral("tech");
    // Group 20 is the dialout entry written to /etc/group above.
    env.ProcessGroups = {1000, 20};
    env.OwnPid = 1;
    // Answers ownership without the file system. Pseudo-terminals belong to user 1000 with group
    // 5, ttyUSB1 is root's with mode 0600 so this user cannot open it, and every other node is
    // root's, group 20, mode 0660.
    env.Ownership = [&](const QString& path, NodeOwnership* out) {
        const QString p = env.SystemPath(path);
        *out = p.startsWith(QLatin1String("/dev/pts/")) ? NodeOwnership{1000, 5, 0620}
               : p == QLatin1String("/dev/ttyUSB1")     ? NodeOwnership{0, 20, 0600}
                                                        : NodeOwnership{0, 20, 0660};
        return true;
    };

    gs::ui::frmPorts w(folder.path(), env);
    w.resize(1180, 520);
    w.show();
    // The adapter ModemManager holds, with its troubles and fixes below.
    for (int r = 0; r < w.Findings().size(); ++r)
        if (w.Findings()[r].Device == QLatin1String("/dev/ttyUSB0")) w.Table()->selectRow(r);
    // Lets layout and the selection settle before the widget is grabbed.
    QCoreApplication::processEvents();
    const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("ports.png"));
    // Writes ports.png into OUTDIR and exits with 1 if it cannot. On success it prints the path
    // and exits with 0; missing arguments exit with 2.
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}
