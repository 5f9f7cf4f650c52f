// gaugeset ports: the table, --json, --help and a usage error, over a
// pseudo-terminal this test opens and a device that is not there.
#include "common/files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Each slot runs the binary named by GAUGESET_BINARY as a child process and judges only its exit
// status and output; the slots share no state.
class TestPortsCommand : public QObject {
    Q_OBJECT

    struct Run {
        // Stays -1 when the child does not finish in time, so a hung command fails every QCOMPARE
        // against an expected status.
        int status = -1;
        QString out, err;
    };
    // Waits up to 30 s for the command; on a timeout it kills the child, waits up to 5 s more and
    // returns the default Run with empty output, otherwise the exit code and both streams decoded
    // as UTF-8.
    Run run(const QStringList& args)
    {
        QProcess p;
        p.start(qEnvironmentVariable("GAUGESET_BINARY"), args);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.status = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private slots:
    void tableAndJson()
    {
        // O_NOCTTY keeps the master from becoming the test's controlling terminal; grantpt and
        // unlockpt must both succeed before ptsname names a slave that can be opened.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString pty = QString::fromLocal8Bit(::ptsname(master));
        QTemporaryDir folder;
        // COM3 maps to the live slave and COM8 to a path never created, so one row describes a
        // real device and the other produces the "does not exist" sentence.
        gs::test::writeFile(folder.filePath("ComPorts.txt"),
                            "COM3=" + pty.toUtf8() + "\nCOM8=" + folder.filePath("no-such-port").toUtf8() + "\n");

        const Run table = run({"ports", "--folder", folder.path()});
        QCOMPARE(table.status, 0);
        QVERIFY2(table.out.startsWith("COM "), qPrintable(table.out));
        // After a newline, the COM3 row holds "COM3 file", the pseudo-terminal path escaped so it
        // matches literally, "-" and "pseudo-terminal", separated by runs of spaces.
        QVERIFY(table.out.contains(
            QRegularExpression("\\nCOM3 file +" + QRegularExpression::escape(pty) + " +- +pseudo-terminal")));
        QVERIFY(table.out.contains("Com 8 (" + folder.filePath("no-such-port") + ") does not exist."));

        // Entries for other numbers are skipped; toInt gives 0 when "com" is absent, so such
        // entries are skipped too, and found fails the test if no COM3 entry exists at all.
        const Run json = run({"ports", "--json", "--folder", folder.path()});
        QCOMPARE(json.status, 0);
        const QJsonArray ports = QJsonDocument::fromJson(json.out.toUtf8()).array();
        bool found = false;
        for (const QJsonValue& v : ports) {
            const QJsonObject o = v.toObject();
            if (o["com"].toInt() != 3) continue;
            found = true;
            QCOMPARE(o["device"].toString(), pty);
            QCOMPARE(o["numberFrom"].toString(), QString("ComPorts.txt"));
            QCOMPARE(o["warnings"].toArray().size(), 0);
        }
        QVERIFY(found);
        ::close(master);
    }

    // A number mapped to a regular file or a FIFO shows what it is, with a
    // warning, never "serial device" (and the FIFO is not opened).
    void fileMappedAsPortShowsWhatItIs()
    {
        QTemporaryDir folder;
        const QString file = folder.filePath("plain");
        const QString fifo = folder.filePath("pipe");
        gs::test::writeFile(file, "not a port");
        // The FIFO is only created with mode 0600; nothing in the test opens it, so the command
        // must describe it without blocking on an open.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        gs::test::writeFile(folder.filePath("ComPorts.txt"),
                            "COM5=" + file.toUtf8() + "\nCOM6=" + fifo.toUtf8() + "\n");
        const Run table = run({"ports", "--folder", folder.path()});
        QCOMPARE(table.status, 0);
        // Each row must carry the description "<kind>, not a serial device" and, later on the same
        // row, "not a device".
        for (const auto& [com, what] : {std::pair{"COM5", "regular file"}, std::pair{"COM6", "FIFO"}}) {
            const QRegularExpression row(
                QStringLiteral("\\n%1 file .* %2, not a serial device .* not a device\\n").arg(com, what));
            QVERIFY2(table.out.contains(row), qPrintable(table.out));
        }
        QVERIFY2(table.out.contains("is a FIFO, not a serial device."), qPrintable(table.out));

        const Run json = run({"ports", "--json", "--folder", folder.path()});
        QCOMPARE(json.status, 0);
        // Descriptions of COM5 and above are collected in array order, so the comparison also
        // requires COM5 to come before COM6.
        QStringList described;
        for (const QJsonValue& v : QJsonDocument::fromJson(json.out.toUtf8()).array())
            if (v.toObject()["com"].toInt() >= 5) described << v.toObject()["description"].toString();
        QCOMPARE(described, (QStringList{"regular file, not a serial device", "FIFO, not a serial device"}));
    }

    // A process name and a path that would retitle and clear the terminal:
    // the table and the sentences show them escaped. This test holds the
    // pseudo-terminal under such a name itself.
    void machineTextEscaped()
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString pty = QString::fromLocal8Bit(::ptsname(master));
        // Opening the slave as well makes this test process a holder of the pseudo-terminal, which
        // the command reports by process name and PID.
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(slave >= 0);
        QTemporaryDir folder;
        gs::test::writeFile(
            folder.filePath("ComPorts.txt"),
            "COM3=" + pty.toUtf8() + "\nCOM8=" + folder.filePath("gone").toUtf8() + "\x1b]0;PWNED\x07\x1b[2Jx\n");
        // PR_GET_NAME fills at most 16 bytes, so own keeps the current name to restore once the
        // child has run; the name set in between is what the command sees for this process.
        char own[16] = {};
        ::prctl(PR_GET_NAME, own);
        ::prctl(PR_SET_NAME, "\x1b]0;PWNED\x07\x1b[2J");
        const Run table = run({"ports", "--folder", folder.path()});
        ::prctl(PR_SET_NAME, own);
        ::close(slave);
        ::close(master);
        QCOMPARE(table.status, 0);
        // Every character must be a newline or at least 0x20, so no raw control byte reached the
        // table; a failure prints the output as hex, since printing it raw would act on the
        // terminal.
        for (QChar c : table.out) QVERIFY2(c == u'\n' || c.unicode() >= 0x20, qPrintable(table.out.toUtf8().toHex()));
        // The process name must appear with each control byte written out as \x1B or \x07 text,
        // followed by this process's PID.
        QVERIFY2(table.out.contains(QStringLiteral("\\x1B]0;PWNED\\x07\\x1B[2J (PID %1)").arg(::getpid())),
                 qPrintable(table.out));
        QVERIFY2(table.out.contains("gone\\x1B]0;PWNED\\x07\\x1B[2Jx) does not exist."), qPrintable(table.out));
    }

    void helpAndUsage()
    {
        const Run help = run({"ports", "--help"});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.startsWith("usage: gaugeset ports [--test] [--json] [--folder DIR]"));
        const Run bad = run({"ports", "--verbose"});
        // A usage error exits with 2 and reports on standard error, while --help exits with 0 and
        // prints usage on standard output.
        QCOMPARE(bad.status, 2);
        QVERIFY(bad.err.contains("unknown option '--verbose'"));
    }
};

QTEST_GUILESS_MAIN(TestPortsCommand)
#include "test_ports_command.moc"
