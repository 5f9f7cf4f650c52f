#pragma once
// The port doctor: for every serial port this machine offers, what it is,
// which COM number stands for it and why, whether this user may open it, who
// holds it, and what else gets in the way, each trouble with the sentence
// that fixes it.
//
// Everything is read from files under one root ("/" on a real machine), so a
// test builds a small tree of /dev, /sys, /proc, /run, /etc and /lib in a
// folder and points the doctor at it. For that reason the device facts come
// from sysfs files, not from QSerialPortInfo (which always reads the real
// /sys through udev and would leave every case untestable without hardware),
// and a device's owner and mode come through a replaceable function, since a
// test cannot give its files another owner.
#include "app/clock.h"
#include "protocol/port_map.h"
#include "protocol/serial_control.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace gs {

// Owner, group and permission bits of a device node.
struct NodeOwnership {
    uint uid = 0;
    uint gid = 0;
    uint mode = 0;  // permission bits, e.g. 0660
    // What the node is when it is not a character device ("regular file",
    // "FIFO"); empty for a device.
    QString notDevice{};
};

// Who is asking and where to look.
struct DoctorEnvironment {
    QString Root = QStringLiteral("/");
    uint Uid = 0;
    QString UserName;
    QList<uint> ProcessGroups;  // the groups this process runs with now
    qint64 OwnPid = 0;
    // Owner and mode of a device node (a path under Root); false when it
    // cannot be read.
    std::function<bool(const QString&, NodeOwnership*)> Ownership;

    // This process, this user, the real tree.
    static DoctorEnvironment ThisMachine();
    // The path of a system path ("/dev/ttyUSB0") under the root.
    QString Under(const QString& systemPath) const;
    // The system path of a path under the root (the inverse of Under; paths
    // outside the root come back as they are).
    QString SystemPath(const QString& path) const;
};

struct PortHolder {
    qint64 Pid = 0;
    QString Name;
    bool Self = false;   // this program
    bool Lock = false;   // known from a lock file only
    bool Stale = false;  // a lock file whose process is gone
};

struct PortWarning {
    enum class Kind { Permission, Held, ModemManager, Brltty, Latency, Placeholder, Missing, NotDevice };
    Kind Type = Kind::Permission;
    QString Short;     // a word or two for a table cell
    QString Text;      // what is wrong, one sentence
    QString Fix;       // what to do, sentences and commands
    QString UdevRule;  // a udev rule that mends it for good, when one exists
    QString RuleFile;  // where that rule goes
};

struct PortFinding {
    enum class Kind { UsbSerial, UsbAcm, BuiltIn, PseudoTerminal, Other };

    qint16 Number = 0;  // the COM number, 0 when the map has none
    PortMap::Source NumberSource = PortMap::Source::Automatic;
    QString MapDevice;  // the path the map gives for the number
    QString Device;     // the device node it leads to ("/dev/ttyUSB0")
    QString ById;       // its /dev/serial/by-id name, when it has one
    bool Present = true;
    Kind Type = Kind::Other;

    QString Driver;
    QString VendorId, ProductId;  // four hex digits each
    QString Serial, Manufacturer, Product;
    bool Placeholder = false;  // a ttyS with no UART behind it
    bool Console = false;      // the kernel's console runs on it
    QString Reserved;          // why a search must not open it (ReservedPortReason), empty when it may
    QString NotDevice;         // "regular file", "FIFO" when the name leads to no device at all

    bool Readable = true, Writable = true, AccessKnown = true;
    QString Group;                  // the group that gives access
    bool InGroupNotActive = false;  // the user is in it, but not in this login

    QList<PortHolder> Holders;
    QList<PortWarning> Warnings;

    QString TestResult;  // the loop-back test's answer, when it ran

    // "Com 3 (/dev/ttyUSB0)".
    QString Label() const;
    // What it is, for a table cell: "FTDI FT232R USB UART (0403:6001, ftdi_sio)".
    QString Description() const;
    // "read/write", or what is missing.
    QString AccessText() const;
    // "ModemManager (PID 812)", comma separated; empty when free.
    QString HolderText() const;
    // The sentence an attempt that failed on this port adds; empty when the
    // port has no known problem.
    QString ProblemSentence() const;
    // Why the loop-back test must not open the port (the console, a login,
    // another program holding it), as the test's answer; empty when it may.
    QString LoopTestRefusal() const;
};

class PortDoctor {
public:
    explicit PortDoctor(DoctorEnvironment env = DoctorEnvironment::ThisMachine());

    // Every candidate port, COM numbers first (in number order), then ports
    // the map leaves without one, placeholder ttyS ports last.
    QList<PortFinding> Examine(const QString& folder) const;

    // One device (a path, or a link to it) without a COM number: what it is
    // and whether this user may open it (no holders, no other obstacles).
    PortFinding ExamineDevice(const QString& device) const;

    // Opens a port at 9600 baud, sends a short line and tells whether it came
    // back (an echoing half-duplex adapter or a loop-back plug). The port is
    // given ready to open (its device or COM number chosen); the wait, at
    // most waitMs, yields through the clock, so a window stays live while it
    // runs. The port is closed again.
    static QString LoopTest(SerialControl& port, Clock& clock, int waitMs = 300);
    // The same on a device path, through the real serial control and the
    // system clock.
    static QString LoopTest(const QString& device, int waitMs = 300);

    const DoctorEnvironment& Environment() const { return m_env; }

private:
    void describe(PortFinding& f) const;
    void checkAccess(PortFinding& f) const;
    void findHolders(QList<PortFinding>& findings) const;
    void findObstacles(PortFinding& f, bool modemManager) const;

    DoctorEnvironment m_env;
};

// The known-problem sentence for a device path (as the map gives it, or the
// node it leads to), empty when the port has none.
QString KnownPortProblem(const QString& folder, const QString& device,
                         const DoctorEnvironment& env = DoctorEnvironment::ThisMachine());

// Why this user may not open the device and what to do, from its owner,
// group and mode and the user's groups, on one line; empty when nothing is
// known to stop this user.
QString PermissionAdvice(const QString& device, const DoctorEnvironment& env = DoctorEnvironment::ThisMachine());

// Why a search, or an attempt on an automatically numbered port, must not
// open this device (a path, or a link such as a by-id name): "the kernel
// console runs on it", "a login (agetty, PID 612) waits on it". Empty when it
// may. The same judgement marks a finding's Console and Reserved.
QString ReservedPortReason(const QString& device, const DoctorEnvironment& env = DoctorEnvironment::ThisMachine());

// Whether this process opens reserved ports anyway (scan --console-ok): off
// unless asked for.
void AllowReservedPorts(bool allow);
bool ReservedPortsAllowed();

// The findings as JSON, one object per port.
QByteArray PortFindingsJson(const QList<PortFinding>& findings);

}  // namespace gs
