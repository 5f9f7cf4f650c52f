#pragma once
// The serial port as the engine sees it: exactly the operations the engine
// needs of a communications control, nothing more. The real one wraps
// QSerialPort (qt_serial_control.h); tests put a simulated meter behind it.
//
// Errors: an operation that fails does not throw. It records a PortFailure
// that stays until ClearFailure(); the engine looks at Failure() after the
// operations that can fail (opening, writing, reading) and turns a failure
// into its result code 4.
#include "line_format.h"

#include <QByteArray>
#include <QString>

namespace gs {

// Why the port could not be used, translated at the platform edge.
struct PortFailure {
    enum class Kind {
        None,
        NotMapped,         // no device for this COM number
        NotFound,          // the device does not exist
        PermissionDenied,  // the user may not open it
        InUse,             // another program holds it
        BadSettings,       // the settings text or a line setting was refused
        IoError,           // a read or write failed, or the device went away
        NotSerial,         // the COM number maps to something that is not a serial port
        Reserved,          // an automatic number leads to the console or a login's port
    };
    Kind kind = Kind::None;
    QString device;  // the device path, when one was resolved
    QString reason;  // one line for people: what failed, and how to fix it
    QString detail;  // the system's own words for it, when it gave some

    bool failed() const { return kind != Kind::None; }
};

class SerialControl {
public:
    virtual ~SerialControl() = default;

    // COM port number, set before opening.
    virtual void SetCommPort(qint16 port) = 0;
    virtual qint16 CommPort() const = 0;

    // Line format: rate, parity, data bits, stop bits. Set before opening. A
    // format that is not valid is a BadSettings failure.
    virtual void SetSettings(const LineFormat& settings) = 0;
    virtual LineFormat Settings() const = 0;

    // Open state. SetPortOpen(true) opens with CommPort and Settings and
    // returns false (with a failure recorded) when the port cannot be used.
    // SetPortOpen(false) closes; closing a closed port does nothing.
    virtual bool PortOpen() const = 0;
    virtual bool SetPortOpen(bool open) = 0;

    // Changes the line format of an open port without closing it (opening a
    // port costs far more than a short exchange). What was received and not
    // yet read is dropped with the change: it came at the old format. False,
    // with the settings unchanged or half changed, when the port is closed or
    // cannot change while open: the caller then closes it and opens it again
    // with the same format. A port that cannot never needs to override this.
    virtual bool ChangeOpenSettings(const LineFormat& settings)
    {
        (void)settings;
        return false;
    }

    // Modem lines. A port that has no RTS/DTR (a pseudo-terminal) keeps working.
    virtual void SetRTSEnable(bool on) = 0;
    virtual void SetDTREnable(bool on) = 0;

    // Flow control: 0 none (the only value the engine uses).
    virtual void SetHandshaking(int mode) = 0;

    // Characters received and waiting; characters not yet transmitted.
    virtual int InBufferCount() = 0;
    virtual int OutBufferCount() = 0;

    // Every waiting character, removed from the receive buffer; empty when
    // nothing waits (or the port is closed).
    virtual QByteArray Input() = 0;

    // Queues the bytes for transmission. False (failure recorded) when the
    // port is closed or the write fails.
    virtual bool Output(const QByteArray& bytes) = 0;

    // The last failure, kept until cleared.
    virtual PortFailure Failure() const = 0;
    virtual void ClearFailure() = 0;
};

}  // namespace gs
