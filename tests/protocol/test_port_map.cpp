/*
 * Tests how COM numbers map to device paths, the text form of a line format and its Qt settings,
 * and how QtSerialControl opens, reports failures, caps its read buffer and changes format while
 * open. Each test passes two temporary folders: one for ComPorts.txt and one used as the device
 * root in place of /dev. The tests that open a port use a pseudo-terminal from openpty. They write
 * to its master end and pump the Qt event loop so the control can read what arrives.
 */
#include "protocol/port_map.h"
#include "protocol/qt_serial_control.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace gs;

namespace {
// Creates an empty file. A failed QVERIFY returns only from this helper, but the test is still
// marked failed.
void touch(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
// QFile truncates on WriteOnly, so rewriting ComPorts.txt replaces the earlier mapping instead of
// adding to it; openFailures depends on that.
void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
}  // namespace

class TestPortMap : public QObject {
    Q_OBJECT
private slots:
    // Adapters first in name order (numbers compared as numbers), then the
    // built-in ports; an adapter with a by-id name is given that name.
    void automaticNumbers()
    {
        QTemporaryDir folder, dev;
        // Only five names here are expected to get numbers (tty0 and null are not listed), and
        // ttyUSB2 sorts before ttyUSB10 because the numbers are compared as numbers. This gives
        // the order ttyACM0, ttyUSB2, ttyUSB10, ttyS0, ttyS1 as COM1 to COM5.
        for (const char* n : {"ttyS0", "ttyS1", "ttyUSB10", "ttyUSB2", "ttyACM0", "tty0", "null"})
            touch(dev.filePath(n));
        QVERIFY(QDir(dev.path()).mkpath("serial/by-id"));
        // The relative target is resolved from serial/by-id, so ../../ttyUSB2 points at
        // dev/ttyUSB2, and COM2 reports the by-id path rather than the ttyUSB2 name.
        QVERIFY(QFile::link("../../ttyUSB2", dev.filePath("serial/by-id/usb-Maker_RS485-if00-port0")));
        const PortMap map = PortMap::Load(folder.path(), dev.path());
        QCOMPARE(map.DeviceFor(1), dev.filePath("ttyACM0"));
        QCOMPARE(map.DeviceFor(2), dev.filePath("serial/by-id/usb-Maker_RS485-if00-port0"));
        QCOMPARE(map.DeviceFor(3), dev.filePath("ttyUSB10"));
        QCOMPARE(map.DeviceFor(4), dev.filePath("ttyS0"));
        QCOMPARE(map.DeviceFor(5), dev.filePath("ttyS1"));
        // A number past the last entry gives an empty path, not a failure.
        QCOMPARE(map.DeviceFor(6), QString());
        QCOMPARE(map.Entries().size(), 5);
    }

    // The file takes precedence; automatic numbers skip what it names.
    void fileTakesPrecedence()
    {
        QTemporaryDir folder, dev;
        touch(dev.filePath("ttyUSB0"));
        touch(dev.filePath("ttyS0"));
        writeText(folder.filePath("ComPorts.txt"),
                  "# bench adapters\n\nCOM1=/dev/pts/7\n  com12 = " + dev.filePath("ttyS0").toUtf8() +
                      "  \nCOM=oops\nCOM1=/dev/other\n");
        const PortMap map = PortMap::Load(folder.path(), dev.path());
        QCOMPARE(map.DeviceFor(1), QString("/dev/pts/7"));
        QCOMPARE(map.DeviceFor(12), dev.filePath("ttyS0"));
        QCOMPARE(map.DeviceFor(2), dev.filePath("ttyUSB0"));  // COM1 is taken by the file
        QCOMPARE(map.DeviceFor(3), QString());                // ttyS0 already has COM12
        QCOMPARE(map.Problems(), QStringList{"line 5: COM=oops"});
        // Only COM2 comes from the device scan; COM1 and COM12 are tagged as coming from the file.
        for (const PortMap::Entry& e : map.Entries())
            QCOMPARE(e.source, e.number == 2 ? PortMap::Source::Automatic : PortMap::Source::File);
    }

    void settingsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        // Invalid rows fill the number columns with zeros only to match the columns; settingsText
        // returns before reading them.
        QTest::newRow("custom ascii") << "9600,n,8,1" << true << 9600 << int(QSerialPort::NoParity) << 8
                                      << int(QSerialPort::OneStop);
        QTest::newRow("modbus ascii even")
            << "19200,e,7,1" << true << 19200 << int(QSerialPort::EvenParity) << 7 << int(QSerialPort::OneStop);
        QTest::newRow("rtu none two stops")
            << "300,n,8,2" << true << 300 << int(QSerialPort::NoParity) << 8 << int(QSerialPort::TwoStop);
        QTest::newRow("one and a half") << "256000,o,8,1.5" << true << 256000 << int(QSerialPort::OddParity) << 8
                                        << int(QSerialPort::OneAndHalfStop);
        QTest::newRow("no rate") << ",n,8,1" << false << 0 << 0 << 0 << 0;
        QTest::newRow("bad parity") << "9600,x,8,1" << false << 0 << 0 << 0 << 0;
        QTest::newRow("bad stop") << "9600,n,8,3" << false << 0 << 0 << 0 << 0;
        QTest::newRow("short") << "9600,n,8" << false << 0 << 0 << 0 << 0;
    }
    void settingsText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<LineFormat> f = LineFormat::FromText(text);
        QCOMPARE(f.has_value(), valid);
        if (!valid) return;
        // The text must come back character for character, including "1.5" and the lowercase
        // parity letter.
        QCOMPARE(f->Text(), text);  // the text form round trips
        const QtLineSettings s = QtSettingsOf(*f);
        QTEST(int(f->baud), "baud");
        QTEST(int(s.parity), "parity");
        QTEST(int(s.dataBits), "dataBits");
        QTEST(int(s.stopBits), "stopBits");
    }

    // The reasons a port cannot be used reach the operator with the fix.
    void openFailures()
    {
        QTemporaryDir folder, dev;
        // No ComPorts.txt exists yet, so COM7 has no mapping and the reason points the operator at
        // that file.
        QtSerialControl port(folder.path(), dev.path());
        port.SetCommPort(7);
        QVERIFY(!port.SetPortOpen(true));
        QCOMPARE(port.Failure().kind, PortFailure::Kind::NotMapped);
        QVERIFY(port.Failure().reason.contains("ComPorts.txt"));

        // The failure is cleared before each attempt so every kind checked comes from its own
        // open.
        port.ClearFailure();
        // ttyUSB9 is never created, so the mapping exists but the device does not. A file written
        // after construction still takes effect at the next open.
        writeText(folder.filePath("ComPorts.txt"), "COM7=" + dev.filePath("ttyUSB9").toUtf8() + "\n");
        QVERIFY(!port.SetPortOpen(true));
        QCOMPARE(port.Failure().kind, PortFailure::Kind::NotFound);

        port.ClearFailure();
        writeText(folder.filePath("ComPorts.txt"), "COM3=/dev/null\n");
        port.SetCommPort(3);
        QVERIFY(!port.SetPortOpen(true));
        QCOMPARE(port.Failure().kind, PortFailure::Kind::NotSerial);

        // Permission failures cannot easily be produced here, so the reason text is built directly
        // and checked for the port, the device and the dialout group.
        const QString reason = PortFailureReason(PortFailure::Kind::PermissionDenied, 3, "/dev/ttyUSB0", QString());
        QVERIFY(reason.contains("COM3 (/dev/ttyUSB0)"));
        QVERIFY(reason.contains("dialout"));
    }

    // A COM number mapped to something that is not a serial port is told so
    // before any open (a FIFO's open would block).
    void notSerialPort_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("regular file") << "file"
                                      << " (a regular file)";
        QTest::newRow("FIFO") << "fifo"
                              << " (a FIFO)";
        QTest::newRow("folder") << "folder"
                                << " (a folder)";
        QTest::newRow("/dev/null") << "/dev/null"
                                   << "";
        QTest::newRow("/dev/zero") << "/dev/zero"
                                   << "";
    }
    void notSerialPort()
    {
        QFETCH(QString, kind);
        QFETCH(QString, detail);
        QTemporaryDir folder, dev;
        // For the /dev/null and /dev/zero rows the row's kind is itself the path. These are real
        // devices, so the expected detail is empty.
        QString path = kind;
        if (kind == "file") {
            path = dev.filePath("ttyUSB0");
            touch(path);
        } else if (kind == "fifo") {
            path = dev.filePath("ttyUSB0");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "folder") {
            path = dev.filePath("ttyUSB0");
            QVERIFY(QDir().mkdir(path));
        }
        QVERIFY(!IsSerialDevice(path));
        writeText(folder.filePath("ComPorts.txt"), "COM3=" + path.toUtf8() + "\n");
        QtSerialControl port(folder.path(), dev.path());
        port.SetCommPort(3);
        QElapsedTimer t;
        t.start();
        QVERIFY(!port.SetPortOpen(true));
        // Two seconds is the bound that shows the FIFO was rejected without a blocking open.
        QVERIFY(t.elapsed() < 2000);
        QCOMPARE(port.Failure().kind, PortFailure::Kind::NotSerial);
        QCOMPARE(port.Failure().reason,
                 QString("Com 3 is mapped to %1, which is not a serial port%2.").arg(path, detail));
    }

    // A pseudo-terminal is a serial port; a meter streaming into it while
    // nobody reads fills no more than the read buffer's cap.
    void readBufferIsCapped()
    {
        int master = -1, slave = -1;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // The name is read before the slave is closed; the control opens the device again by that
        // name.
        const QString device = QString::fromLocal8Bit(::ttyname(slave));
        ::close(slave);
        QVERIFY(IsSerialDevice(device));
        QTemporaryDir folder, dev;
        writeText(folder.filePath("ComPorts.txt"), "COM4=" + device.toUtf8() + "\n");
        QtSerialControl port(folder.path(), dev.path());
        port.SetCommPort(4);
        QVERIFY2(port.SetPortOpen(true), qPrintable(port.Failure().reason));
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        const QByteArray chunk(1024, 'r');
        qint64 sent = 0;
        QElapsedTimer t;
        t.start();
        // Writing stops after 1.5 s or 1 MiB, whichever comes first.
        while (t.elapsed() < 1500 && sent < (1 << 20)) {
            const ssize_t n = ::write(master, chunk.constData(), size_t(chunk.size()));
            if (n > 0) sent += n;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Sending more than twice the cap shows the cap was actually reached. The next check then
        // shows the buffer stopped at it, and the one after that shows reading happened.
        QVERIFY2(sent > 2 * kReadBufferCap, qPrintable(QString::number(sent)));
        QVERIFY2(port.InBufferCount() <= kReadBufferCap, qPrintable(QString::number(port.InBufferCount())));
        QVERIFY(port.InBufferCount() > 0);
        port.SetPortOpen(false);
        ::close(master);
    }

    // The line format of an open port changes without closing it: the rate
    // and stop bits reach the device, parity and 7 data bits are what a
    // pseudo-terminal lacks, and what came at the old format is dropped.
    void changeWhileOpen()
    {
        int master = -1, slave = -1;
        QCOMPARE(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        QTemporaryDir folder, dev;
        // The slave stays open here so tcgetattr can read the applied attributes later.
        writeText(folder.filePath("ComPorts.txt"), "COM4=" + QByteArray(::ttyname(slave)) + "\n");
        QtSerialControl port(folder.path(), dev.path());
        port.SetCommPort(4);
        // A closed port refuses the change, so the format must still be set with SetSettings
        // before opening.
        QVERIFY(!port.ChangeOpenSettings(*LineFormat::FromText("4800,e,7,2")));  // closed
        port.SetSettings(LineFormat{});
        QVERIFY2(port.SetPortOpen(true), qPrintable(port.Failure().reason));
        QVERIFY(::write(master, "old", 3) == 3);
        // QTRY_COMPARE spins the event loop until the three bytes are read or its timeout passes.
        QTRY_COMPARE(port.InBufferCount(), 3);

        QVERIFY(port.ChangeOpenSettings(*LineFormat::FromText("4800,e,7,2")));
        QCOMPARE(port.Settings().Text(), "4800,e,7,2");
        QVERIFY(port.PortOpen());
        QVERIFY(!port.Failure().failed());
        termios t{};
        QCOMPARE(::tcgetattr(slave, &t), 0);
        // Only speed and stop bits are checked, because the pseudo-terminal does not keep parity
        // or 7 data bits.
        QCOMPARE(::cfgetospeed(&t), speed_t(B4800));
        QVERIFY(t.c_cflag & CSTOPB);
        // The "old" bytes read at the previous format were discarded by the change.
        QCOMPARE(port.InBufferCount(), 0);
        QVERIFY(::write(master, "new", 3) == 3);
        QTRY_COMPARE(port.InBufferCount(), 3);
        QCOMPARE(port.Input(), QByteArray("new"));

        // A rate of 0 makes the format invalid; it is rejected and the previous settings stay.
        QVERIFY(!port.ChangeOpenSettings(LineFormat{0, 'n', 8, StopBits::One}));  // not a valid format
        QCOMPARE(port.Settings().Text(), "4800,e,7,2");
        port.SetPortOpen(false);
        ::close(slave);
        ::close(master);
    }
};

// The GUI-less main creates a QCoreApplication, which the processEvents and QTRY waits above need.
QTEST_GUILESS_MAIN(TestPortMap)
#include "test_port_map.moc"
