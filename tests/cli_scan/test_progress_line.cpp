// The progress line of the commands: on a terminal one line, redrawn in place
// and cut to the terminal's width (a longer one wraps, and every redraw leaves
// the wrapped part behind); on a pipe plain lines. The scan's line keeps the
// time left in front, whatever the width, and names whole ports only.
#include "cli/commands.h"
#include "cli/progress_line.h"
#include "protocol/find_meter.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QtTest>

using namespace gs::cli;

namespace {

// What is waiting on a file descriptor (which must not block).
QByteArray drain(int fd)
{
    QByteArray got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, n);
    }
    return got;
}

gs::findmeter::Progress progress(qint16 port, qint64 leftMs)
{
    gs::findmeter::Progress p;
    p.port = port;
    p.current = {19200, 1, 2};
    p.pass = 2;
    p.tried = 30;
    p.total = 108;
    p.elapsedMs = 12300;
    p.leftMs = leftMs;
    return p;
}

}  // namespace

class TestProgressLine : public QObject {
    Q_OBJECT
private slots:
    void fitToWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QString>("fitted");
        QTest::newRow("shorter") << "COM3 pass 1" << 20 << "COM3 pass 1";
        QTest::newRow("exactly") << "COM3 pass 1" << 11 << "COM3 pass 1";
        QTest::newRow("cut") << "COM3 pass 1" << 8 << "COM3 ...";
        QTest::newRow("no room for the mark") << "COM3 pass 1" << 3 << "COM";
        QTest::newRow("no room") << "COM3" << 0 << "";
    }
    void fitToWidth()
    {
        QFETCH(QString, text);
        QFETCH(int, columns);
        QFETCH(QString, fitted);
        QCOMPARE(FitToWidth(text, columns), fitted);
    }

    // Not a terminal: $COLUMNS, else 80; a terminal: its own width first.
    void terminalColumns_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QByteArray>("columnsVariable");
        QTest::addColumn<int>("columns");
        QTest::newRow("pipe, COLUMNS") << false << QByteArray("132") << 132;
        QTest::newRow("pipe, no COLUMNS") << false << QByteArray() << 80;
        QTest::newRow("pipe, COLUMNS not a number") << false << QByteArray("wide") << 80;
        QTest::newRow("terminal of 100, COLUMNS 50") << true << QByteArray("50") << 100;
    }
    void terminalColumns()
    {
        QFETCH(bool, terminal);
        QFETCH(QByteArray, columnsVariable);
        QFETCH(int, columns);
        if (columnsVariable.isNull())
            qunsetenv("COLUMNS");
        else
            qputenv("COLUMNS", columnsVariable);
        int fds[2];
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 24;
        QVERIFY(terminal ? openpty(&fds[0], &fds[1], nullptr, nullptr, &size) == 0 : pipe(fds) == 0);
        QCOMPARE(TerminalColumns(fds[1]), columns);
        ::close(fds[0]);
        ::close(fds[1]);
        qunsetenv("COLUMNS");
    }

    // A 192-character line on a terminal of 100 columns: one line of 99, drawn
    // over the last; on a pipe the whole text and a newline.
    void showOnTerminalAndPipe()
    {
        const QString text = QString(192, u'x');
        int master = -1, slave = -1;
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 24;
        QVERIFY(openpty(&master, &slave, nullptr, nullptr, &size) == 0);
        fcntl(master, F_SETFL, O_NONBLOCK);
        std::FILE* tty = fdopen(slave, "w");
        {
            ProgressLine line(tty);
            QVERIFY(line.isTerminal());
            QCOMPARE(line.Width(), 99);
            line.Show(text);
            line.Show(QStringLiteral("short"));
        }
        std::fclose(tty);
        const QByteArray drawn = drain(master);
        ::close(master);
        const QByteArray cut = "\r\033[K" + QByteArray(96, 'x') + "...";
        QCOMPARE(drawn, cut + "\r\033[Kshort\r\033[K");

        int fds[2];
        QVERIFY(pipe(fds) == 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::FILE* out = fdopen(fds[1], "w");
        {
            ProgressLine line(out);
            QVERIFY(!line.isTerminal());
            QCOMPARE(line.Width(), -1);
            line.Show(text);
            line.Clear();
        }
        std::fclose(out);
        QCOMPARE(drain(fds[0]), text.toLatin1() + "\n");
        ::close(fds[0]);
    }

    // Three ports: the tries and the time left of them all first (the
    // longest, as the ports are searched side by side), then whole ports as
    // far as they fit.
    void scanLineFits_data()
    {
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("portsNamed");
        QTest::newRow("no limit") << -1 << 3;
        QTest::newRow("150 columns") << 149 << 3;
        QTest::newRow("120 columns") << 119 << 2;
        QTest::newRow("100 columns") << 99 << 1;
        QTest::newRow("40 columns") << 39 << 0;
    }
    void scanLineFits()
    {
        QFETCH(int, columns);
        QFETCH(int, portsNamed);
        const QList<gs::findmeter::Progress> ports{progress(1, 4000), progress(3, 9500), progress(12, 700)};
        const QString line = ScanProgressText(ports, columns);
        if (columns > 0) QVERIFY2(line.size() <= columns, qPrintable(line));
        QVERIFY2(line.startsWith("3 ports: 90/324  12.3 s, 9.5 s left"), qPrintable(line));
        QCOMPARE(int(line.count(" | COM")), portsNamed);
        if (portsNamed > 0) QVERIFY2(line.contains(" | COM1 19200 modbus-rtu even 30/108"), qPrintable(line));
        QCOMPARE(line.endsWith(" | ..."), portsNamed > 0 && portsNamed < 3);
        // One port: its own line, pass and time left included.
        const QString one = ScanProgressText({progress(3, 9500)}, -1);
        QCOMPARE(one, QString("COM3 pass 2: 19200 modbus-rtu even  30/108  12.3 s, 9.5 s left"));
    }
};

QTEST_GUILESS_MAIN(TestProgressLine)
#include "test_progress_line.moc"
