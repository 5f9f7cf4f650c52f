#include "qt_serial_control.h"

#include "protocol/port_doctor.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

Q_LOGGING_CATEGORY(lcSerial, "gaugeset.serial", QtWarningMsg)

namespace gs {
namespace {
bool isFifo(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}
}  // namespace

QtLineSettings QtSettingsOf(const LineFormat& format)
{
    QtLineSettings s;
    switch (format.parity) {
        case 'o':
            s.parity = QSerialPort::OddParity;
            break;
        case 'e':
            s.parity = QSerialPort::EvenParity;
            break;
        case 'm':
            s.parity = QSerialPort::MarkParity;
            break;
        case 's':
            s.parity = QSerialPort::SpaceParity;
            break;
        default:
            s.parity = QSerialPort::NoParity;
            break;
    }
    s.dataBits = QSerialPort::DataBits(format.dataBits);
    s.stopBits = format.stopBits == StopBits::Two          ? QSerialPort::TwoStop
                 : format.stopBits == StopBits::OneAndHalf ? QSerialPort::OneAndHalfStop
                                                           : QSerialPort::OneStop;
    return s;
}

QString PortFailureReason(PortFailure::Kind kind, qint16 commPort, const QString& device, const QString& detail)
{
    const QString com = QStringLiteral("COM%1").arg(commPort);
    const QString which = device.isEmpty() ? com : QStringLiteral("%1 (%2)").arg(com, device);
    switch (kind) {
        case PortFailure::Kind::None:
            return {};
        case PortFailure::Kind::NotMapped:
            // Port 0 is refused whatever ComPorts.txt says.
            if (commPort == 0) return QStringLiteral("COM0 is not a COM number this program uses: they start at COM1.");
            return QStringLiteral(
                       "%1 has no serial device: no adapter is numbered %2 and ComPorts.txt has no line "
                       "\"%1=<device>\".")
                .arg(com)
                .arg(commPort);
        case PortFailure::Kind::NotFound:
            return QStringLiteral("%1: the device does not exist (adapter unplugged, or a wrong path in ComPorts.txt).")
                .arg(which);
        case PortFailure::Kind::PermissionDenied:
            // The advice from the device's owner, group and mode, when known.
            if (!detail.isEmpty()) return QStringLiteral("%1: permission denied. %2").arg(which, detail);
            return QStringLiteral(
                       "%1: permission denied. Serial devices belong to the group dialout: run "
                       "\"sudo usermod -aG dialout $USER\", then log out and in again.")
                .arg(which);
        case PortFailure::Kind::InUse:
            return QStringLiteral("%1: the port is in use by another program.").arg(which);
        case PortFailure::Kind::BadSettings:
            return QStringLiteral("%1: the port refused the line settings%2.")
                .arg(which, detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
        case PortFailure::Kind::IoError:
            return QStringLiteral("%1: the port failed while in use%2.")
                .arg(which, detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
        case PortFailure::Kind::Reserved:
            return QStringLiteral(
                       "%1 was numbered automatically and is not opened: %2. Name it in ComPorts.txt "
                       "(\"%3=%4\") to use it anyway.")
                .arg(which, detail, com, device);
        case PortFailure::Kind::NotSerial:
            return QStringLiteral("Com %1 is mapped to %2, which is not a serial port%3.")
                .arg(commPort)
                .arg(device, detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
    }
    return {};
}

bool IsSerialDevice(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // A device the kernel lists names its class; a terminal's is "tty".
    const QString node = QStringLiteral("/sys/dev/char/%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
    if (QFileInfo::exists(node))
        return QFileInfo(node + QStringLiteral("/subsystem")).canonicalFilePath().endsWith(u"/tty");
    // Pseudo-terminals are not listed: ask the device itself. Opening one
    // without blocking and without making it our terminal changes nothing.
    const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // let the open say why (permission, in use)
    const bool tty = ::isatty(fd) == 1;
    ::close(fd);
    return tty;
}

QtSerialControl::QtSerialControl(QString folder, QString devRoot, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_devRoot(std::move(devRoot))
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialControl::onError);
    // A meter streaming between exchanges must not fill memory: what nobody
    // reads stays in the driver once this much waits.
    m_port.setReadBufferSize(kReadBufferCap);
}

QtSerialControl::~QtSerialControl()
{
    if (m_port.isOpen()) m_port.close();
}

void QtSerialControl::fail(PortFailure::Kind kind, const QString& detail)
{
    m_failure.kind = kind;
    m_failure.device = m_device;
    m_failure.reason = PortFailureReason(kind, m_commPort, m_device, detail);
    m_failure.detail.clear();
    qCInfo(lcSerial) << m_failure.reason;
}

void QtSerialControl::onError(QSerialPort::SerialPortError error)
{
    switch (error) {
        case QSerialPort::NoError:
        case QSerialPort::TimeoutError:
            return;
        case QSerialPort::UnsupportedOperationError:
            // RTS/DTR on a pseudo-terminal: a line the device lacks.
            m_unsupported = true;
            m_port.clearError();
            return;
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
        case QSerialPort::ResourceError:
            if (!m_port.isOpen()) return;
            if (!m_failure.failed()) fail(PortFailure::Kind::IoError, m_port.errorString());
            // ReadError repeats in a tight loop once the far end is gone: close,
            // but not from inside QSerialPort's own notification.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_port.isOpen()) m_port.close();
                },
                Qt::QueuedConnection);
            return;
        default:
            return;  // errors of open() are handled where open() is called
    }
}

void QtSerialControl::SetCommPort(qint16 port) { m_commPort = port; }

void QtSerialControl::SetSettings(const LineFormat& settings)
{
    if (!settings.Valid()) {
        fail(PortFailure::Kind::BadSettings, QStringLiteral("\"%1\"").arg(settings.Text()));
        return;
    }
    m_settings = settings;
    if (m_port.isOpen()) {
        const QtLineSettings s = QtSettingsOf(settings);
        m_port.setBaudRate(settings.baud);
        m_port.setParity(s.parity);
        m_port.setDataBits(s.dataBits);
        m_port.setStopBits(s.stopBits);
    }
}

bool QtSerialControl::PortOpen() const { return m_port.isOpen(); }

bool QtSerialControl::SetPortOpen(bool open)
{
    if (!open) {
        if (m_port.isOpen()) m_port.close();
        return true;
    }
    if (m_port.isOpen()) return true;

    const bool explicitDevice = !m_explicitDevice.isEmpty();
    const PortMap map = explicitDevice ? PortMap() : PortMap::Load(m_folder, m_devRoot);
    m_device = explicitDevice ? m_explicitDevice : map.DeviceFor(m_commPort);
    if (m_device.isEmpty()) {
        fail(PortFailure::Kind::NotMapped, {});
        return false;
    }
    if (!m_settings.Valid()) {
        fail(PortFailure::Kind::BadSettings, QStringLiteral("\"%1\"").arg(m_settings.Text()));
        return false;
    }
    const QtLineSettings s = QtSettingsOf(m_settings);
    const QFileInfo info(m_device);
    if (!info.exists()) {
        fail(PortFailure::Kind::NotFound, {});
        m_failure.detail = qt_error_string(ENOENT);
        return false;
    }
    // A number nobody chose (the automatic numbering, also where ComPorts.txt
    // could not be read) never leads to the console or a login's port.
    if (!explicitDevice && !ReservedPortsAllowed()) {
        bool automatic = true;
        for (const PortMap::Entry& e : map.Entries())
            if (e.number == m_commPort) automatic = e.source == PortMap::Source::Automatic;
        DoctorEnvironment env;
        env.Root = QFileInfo(QDir::cleanPath(QDir(m_devRoot).absolutePath())).path();
        const QString reserved = automatic ? ReservedPortReason(m_device, env) : QString();
        if (!reserved.isEmpty()) {
            fail(PortFailure::Kind::Reserved, reserved);
            return false;
        }
    }
    // Told before any open: a regular file, a FIFO (whose open could block)
    // or /dev/null would otherwise fail later with an unclear error.
    if (!IsSerialDevice(info.absoluteFilePath())) {
        const QString what = info.isFile()                     ? QStringLiteral("a regular file")
                             : info.isDir()                    ? QStringLiteral("a folder")
                             : isFifo(info.absoluteFilePath()) ? QStringLiteral("a FIFO")
                                                               : QString();
        fail(PortFailure::Kind::NotSerial, what);
        return false;
    }
    m_port.setPortName(info.absoluteFilePath());
    // The line format goes in before the open: a pseudo-terminal refuses
    // 7 data bits or even parity once it is open.
    m_port.setBaudRate(m_settings.baud);
    m_port.setParity(s.parity);
    m_port.setDataBits(s.dataBits);
    m_port.setStopBits(s.stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError e = m_port.error();
        const QString detail = m_port.errorString();
        m_port.clearError();
        if (e == QSerialPort::DeviceNotFoundError)
            fail(PortFailure::Kind::NotFound, detail);
        else if (e == QSerialPort::PermissionError && !(info.isReadable() && info.isWritable())) {
            DoctorEnvironment env = DoctorEnvironment::ThisMachine();
            env.Root = QFileInfo(QDir::cleanPath(QDir(m_devRoot).absolutePath())).path();
            fail(PortFailure::Kind::PermissionDenied, PermissionAdvice(info.absoluteFilePath(), env));
        } else if (e == QSerialPort::PermissionError || e == QSerialPort::OpenError)
            fail(PortFailure::Kind::InUse, detail);  // the device's lock is held
        else if (e == QSerialPort::UnsupportedOperationError)
            fail(PortFailure::Kind::BadSettings, detail);
        else
            fail(PortFailure::Kind::IoError, detail);
        m_failure.detail = detail;
        return false;
    }
    // Unix98 pseudo-terminal slaves have the majors 136 to 143.
    struct stat st {};
    m_pseudoTerminal = ::fstat(int(m_port.handle()), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
                       major(st.st_rdev) <= 143;
    qCDebug(lcSerial) << "opened" << m_device << m_settings.Text();
    return true;
}

bool QtSerialControl::ChangeOpenSettings(const LineFormat& settings)
{
    if (!m_port.isOpen() || !settings.Valid()) return false;
    const QtLineSettings s = QtSettingsOf(settings);
    // QSerialPort applies each setting at once and reads the line back; a
    // refusal is reported as an unsupported operation (and cleared by
    // onError before the setter returns).
    auto lacked = [this](const std::function<bool()>& set) {
        m_unsupported = false;
        if (set()) return true;
        const bool lineLacks =
            m_pseudoTerminal && (m_unsupported || m_port.error() == QSerialPort::UnsupportedOperationError);
        m_port.clearError();
        return lineLacks;
    };
    const bool ok = m_port.setBaudRate(settings.baud) && m_port.setStopBits(s.stopBits) &&
                    lacked([&] { return m_port.setDataBits(s.dataBits); }) &&
                    lacked([&] { return m_port.setParity(s.parity); });
    if (!ok) {
        m_port.clearError();
        return false;
    }
    m_settings = settings;
    // Drop what came at the old format, in the driver and in QSerialPort.
    m_port.clear(QSerialPort::Input);
    m_port.clearError();
    qCDebug(lcSerial) << "changed" << m_device << "to" << m_settings.Text();
    return true;
}

void QtSerialControl::SetRTSEnable(bool on)
{
    if (m_port.isOpen() && !m_port.setRequestToSend(on)) m_port.clearError();
}

void QtSerialControl::SetDTREnable(bool on)
{
    if (m_port.isOpen() && !m_port.setDataTerminalReady(on)) m_port.clearError();
}

void QtSerialControl::SetHandshaking(int mode)
{
    m_port.setFlowControl(mode == 0 ? QSerialPort::NoFlowControl : QSerialPort::HardwareControl);
    m_port.clearError();
}

int QtSerialControl::InBufferCount() { return m_port.isOpen() ? int(m_port.bytesAvailable()) : 0; }

int QtSerialControl::OutBufferCount()
{
    if (!m_port.isOpen()) return 0;
    int queued = int(m_port.bytesToWrite());
    int inDriver = 0;
    if (m_port.handle() >= 0 && ::ioctl(m_port.handle(), TIOCOUTQ, &inDriver) == 0 && inDriver > 0) queued += inDriver;
    return queued;
}

QByteArray QtSerialControl::Input()
{
    if (!m_port.isOpen()) return {};
    return m_port.readAll();
}

bool QtSerialControl::Output(const QByteArray& bytes)
{
    if (!m_port.isOpen()) {
        fail(PortFailure::Kind::IoError, QStringLiteral("the port is closed"));
        return false;
    }
    if (m_port.write(bytes) != bytes.size()) {
        fail(PortFailure::Kind::IoError, m_port.errorString());
        return false;
    }
    // Hand the bytes to the driver now rather than at the next event-loop
    // pass, so the wire timing starts at the write.
    m_port.flush();
    return true;
}

}  // namespace gs
