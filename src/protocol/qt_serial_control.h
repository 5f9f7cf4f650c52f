#pragma once
// The serial control on QSerialPort. The COM number is resolved through the
// port map (port_map.h) when the port is opened.
//
// What QSerialPort does on Linux and how this class copes:
//  - the line format is set before opening (after opening, a pseudo-terminal
//    refuses 7 data bits or even parity);
//  - RTS/DTR on a pseudo-terminal fail with "unsupported operation": a line
//    the device lacks, not a port fault;
//  - when the far end goes away QSerialPort reports ReadError over and over:
//    the port is closed and an IoError recorded;
//  - a second open of the same device fails on its lock: reported as in use;
//  - a pseudo-terminal keeps neither parity nor 7 data bits: set before the
//    open they are dropped silently, changed while open QSerialPort reads the
//    line back and calls the change refused. Either way the line runs 8 bits
//    without parity, so a change while open treats that as a line the device
//    lacks too.
#include "port_map.h"
#include "serial_control.h"

#include <QObject>
#include <QSerialPort>
#include <functional>

namespace gs {

class QtSerialControl final : public QObject, public SerialControl {
    Q_OBJECT
public:
    // folder: where ComPorts.txt is read (again at every open, so an edit or a
    // newly plugged adapter is seen without a restart).
    explicit QtSerialControl(QString folder, QString devRoot = QStringLiteral("/dev"), QObject* parent = nullptr);
    ~QtSerialControl() override;

    void SetCommPort(qint16 port) override;
    qint16 CommPort() const override { return m_commPort; }
    void SetSettings(const LineFormat& settings) override;
    LineFormat Settings() const override { return m_settings; }
    bool PortOpen() const override;
    bool SetPortOpen(bool open) override;
    bool ChangeOpenSettings(const LineFormat& settings) override;
    void SetRTSEnable(bool on) override;
    void SetDTREnable(bool on) override;
    void SetHandshaking(int mode) override;
    int InBufferCount() override;
    int OutBufferCount() override;
    QByteArray Input() override;
    bool Output(const QByteArray& bytes) override;
    PortFailure Failure() const override { return m_failure; }
    void ClearFailure() override { m_failure = {}; }

    // The device the last open used (or tried).
    QString Device() const { return m_device; }
    // A device to open instead of the COM number's (the port doctor's test
    // of a port that may have no number; the caller has judged whether it
    // may be opened). Empty: the COM number's device.
    void SetDevice(const QString& device) { m_explicitDevice = device; }

private:
    void fail(PortFailure::Kind kind, const QString& reason);
    void onError(QSerialPort::SerialPortError error);

    QString m_folder;
    QString m_devRoot;
    QSerialPort m_port;
    qint16 m_commPort = 0;
    LineFormat m_settings;
    QString m_device;
    QString m_explicitDevice;
    bool m_pseudoTerminal = false;  // the open port is a pseudo-terminal
    bool m_unsupported = false;     // QSerialPort refused an operation since this was last reset
    PortFailure m_failure;
};

// QSerialPort's values of a line format.
struct QtLineSettings {
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};
QtLineSettings QtSettingsOf(const LineFormat& format);

// Whether a path names a serial port (a terminal device), judged without
// opening a real one: a character device of the tty class, or a
// pseudo-terminal. A regular file, a FIFO, /dev/null or /dev/zero is not.
bool IsSerialDevice(const QString& path);

// The most the port keeps unread: more than the longest reply the engine
// collects (a Modbus ASCII frame of 513 characters, the collection's own
// bound), far less than a meter in continuous output can send between two
// exchanges. Older bytes beyond it stay in the driver and are lost there.
inline constexpr qint64 kReadBufferCap = 4096;

// The people's text for a port that cannot be opened, with the fix where
// there is one (permission denied: membership of the dialout group).
QString PortFailureReason(PortFailure::Kind kind, qint16 commPort, const QString& device, const QString& detail);

}  // namespace gs
