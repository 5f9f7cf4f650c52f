/*
 * Checks what start-up reads from a folder: the service-mode marker file, matched against a code;
 * the brand code in C0.ID; and the settings parsed from Gaugeset.ini, including the resolution
 * server and the traffic entry count. RunStartup ties these together into an AppShell, whose
 * Problems list collects the complaints. Several tests plant FIFOs or oversized files. They check
 * that start-up neither blocks nor takes a damaged value, but falls back to defaults and names the
 * file instead.
 */
#include "app/startup.h"

#include <sys/stat.h>
#include <QtTest>
#include <future>

using namespace gs;

namespace {
// Unlike the file-I/O test's helper, this one does not check the byte count written.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Only the first comma-separated field of the first line counts, after leading blanks. The
    // match is exact and case-sensitive.
    void serviceMode_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::newRow("exact code") << QByteArray("Rw4kT9mQ2xLb\r\n") << 1;
        QTest::newRow("no line end") << QByteArray("Rw4kT9mQ2xLb") << 1;
        QTest::newRow("first field only") << QByteArray("Rw4kT9mQ2xLb,anything else\r\n") << 1;
        QTest::newRow("leading blanks skipped") << QByteArray("  Rw4kT9mQ2xLb\r\n") << 1;
        QTest::newRow("extra characters") << QByteArray("Rw4kT9mQ2xLbX\r\n") << 0;
        QTest::newRow("other case") << QByteArray("rw4kt9mq2xlb\r\n") << 0;
        QTest::newRow("empty file") << QByteArray() << 0;
        // A blank first line hides a code that sits on the second.
        QTest::newRow("code on second line") << QByteArray("\r\nRw4kT9mQ2xLb\r\n") << 0;
        QTest::newRow("binary junk") << QByteArray("\0\xff\xfe", 3) << 0;
    }
    void serviceMode()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString marker = dir.filePath("QAEB2E6G.$$$");
        writeFile(marker, content);
        // ReadServiceMode gives 1 for a match and 0 for anything else, including an empty or
        // binary file.
        QCOMPARE(int(ReadServiceMode(marker, "Rw4kT9mQ2xLb")), mode);
    }

    void serviceModeWithoutMarker()
    {
        QTemporaryDir dir;
        // A missing marker gives mode 0, not an error.
        QCOMPARE(int(ReadServiceMode(dir.filePath("absent.$$$"), "Rw4kT9mQ2xLb")), 0);
    }

    // Both the code and the marker's path come from the [service] section of Gaugeset.ini in the
    // folder RunStartup is given. A different code, matched in a different file, therefore turns
    // service mode on.
    void serviceCodeIsASetting()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath("marker");
        writeFile(marker, "OtherCode123\r\n");
        writeFile(dir.filePath("Gaugeset.ini"),
                  QString("[service]\ncode=OtherCode123\nmarker=%1\n").arg(marker).toUtf8());
        const AppShell shell = RunStartup(dir.path());
        QCOMPARE(int(shell.ServiceMode), 1);
        QCOMPARE(shell.Settings.ServiceCode, QString("OtherCode123"));
    }

    void defaultSettings()
    {
        // A default-built ProgramSettings holds the built-in code and a marker path at the root of
        // the file system.
        const ProgramSettings s;
        QCOMPARE(s.ServiceCode, QString("Rw4kT9mQ2xLb"));
        QCOMPARE(s.ServiceMarkerPath, QString("/QAEB2E6G.$$$"));
    }

    void brandCode_data()
    {
        // The first field is parsed as in Val, so "&H7" is hexadecimal. It is then rounded to a
        // whole number, with halves going to the even neighbour: 2.6 gives 3 and 2.5 gives 2.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        QTest::newRow("eight") << QByteArray("8\r\n") << 8;
        QTest::newRow("first field") << QByteArray("3,5\r\n") << 3;
        QTest::newRow("blanks") << QByteArray("   1") << 1;
        QTest::newRow("hex") << QByteArray("&H7") << 7;
        QTest::newRow("rounded") << QByteArray("2.6") << 3;
        QTest::newRow("half to even") << QByteArray("2.5") << 2;
        QTest::newRow("not a number") << QByteArray("abc") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        // 99999 does not fit the 16-bit result, so it gives 0 rather than a wrapped value.
        QTest::newRow("out of range") << QByteArray("99999") << 0;
    }
    void brandCode()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QTemporaryDir dir;
        writeFile(dir.filePath("C0.ID"), content);
        QCOMPARE(int(ReadBrandCode(dir.path())), code);
    }

    // A code that position 17 of the setup string cannot carry is told, and
    // the hand-off gets the digit of the splash that shows (the maker's own).
    void brandCodeProblems_data()
    {
        // The values 18 and -2 are read as they are but reported, and BrandDigit gives 1 for both.
        // 99999 is reported, reads as 0 and maps to 0. Text that is not a number gives 0 without a
        // report.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("digit");
        QTest::addColumn<QString>("said");
        QTest::newRow("eight") << QByteArray("8") << 8 << 8 << QString();
        QTest::newRow("eighteen") << QByteArray("18\r\n") << 18 << 1 << "holds 18, but a brand code is one digit";
        QTest::newRow("negative") << QByteArray("-2") << -2 << 1 << "holds -2";
        QTest::newRow("does not fit") << QByteArray("99999") << 0 << 0 << "holds 99999";
        QTest::newRow("not a number") << QByteArray("abc") << 0 << 0 << QString();
    }
    void brandCodeProblems()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QFETCH(int, digit);
        QFETCH(QString, said);
        QTemporaryDir dir;
        writeFile(dir.filePath("C0.ID"), content);
        QString problem;
        QCOMPARE(int(ReadBrandCode(dir.path(), &problem)), code);
        // BrandDigit is given the code that was read, so the digit column shows what each read
        // value hands off.
        QCOMPARE(int(BrandDigit(qint16(code))), digit);
        if (said.isEmpty())
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        else
            QVERIFY2(problem.contains("C0.ID") && problem.contains(said), qPrintable(problem));
    }

    // Host and port are split at the colon, and a trailing comment after blanks and a semicolon is
    // dropped. A refused value leaves the host empty and the port 0, and its message must be the
    // only entry in Problems.
    void resolutionServerSetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("said");
        QTest::newRow("host and port") << QByteArray("127.0.0.1:46180") << "127.0.0.1" << 46180 << QString();
        QTest::newRow("host only") << QByteArray("127.0.0.1") << "127.0.0.1" << 0 << QString();
        QTest::newRow("comment after it")
            << QByteArray("127.0.0.1:63180  ; the server") << "127.0.0.1" << 63180 << QString();
        QTest::newRow("port too large") << QByteArray("127.0.0.1:99999") << "" << 0 << "\"99999\" is not a port";
        QTest::newRow("port not a number") << QByteArray("127.0.0.1:abc") << "" << 0 << "\"abc\" is not a port";
        QTest::newRow("port zero") << QByteArray("127.0.0.1:0") << "" << 0 << "\"0\" is not a port";
        QTest::newRow("no host") << QByteArray(":46180") << "" << 0 << "names no host";
        // The any address is refused with or without a port, and so are broadcast and multicast
        // addresses.
        QTest::newRow("any address") << QByteArray("0.0.0.0:63180") << "" << 0 << "0.0.0.0 is not the address";
        QTest::newRow("any address, no port") << QByteArray("0.0.0.0") << "" << 0 << "0.0.0.0 is not the address";
        QTest::newRow("broadcast") << QByteArray("255.255.255.255:63180") << "" << 0 << "is the broadcast address";
        QTest::newRow("multicast") << QByteArray("224.0.0.1:63180") << "" << 0 << "is a multicast address";
        QTest::newRow("a name that looks like numbers") << QByteArray("127.0.0.300") << "127.0.0.300" << 0 << QString();
    }
    void resolutionServerSetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, said);
        // Parse reads settings from text, so these rows need no file.
        const ProgramSettings s = ProgramSettings::Parse("[network]\nresolutionServer=" + value + "\n");
        QTEST(s.ResolutionHost, "host");
        QTEST(int(s.ResolutionPort), "port");
        if (said.isEmpty()) {
            QVERIFY(s.ResolutionProblem.isEmpty());
            QVERIFY(s.Problems.isEmpty());
        } else {
            QVERIFY2(s.ResolutionProblem.contains("resolutionServer=") && s.ResolutionProblem.contains(said),
                     qPrintable(s.ResolutionProblem));
            QCOMPARE(s.Problems, QStringList{s.ResolutionProblem});
        }
    }

    // [traffic] entries: a number up to the bound is taken, a larger one
    // lowered to it, anything else told and the default kept.
    void trafficEntriesSetting_data()
    {
        // 5000 is the default kept when a value is refused. A value above 100000 is lowered to
        // kMaxTrafficEntries and is still reported.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("said");
        QTest::newRow("number") << QByteArray("200") << 200 << QString();
        QTest::newRow("at the bound") << QByteArray("100000") << 100000 << QString();
        QTest::newRow("above the bound") << QByteArray("99999999999") << ProgramSettings::kMaxTrafficEntries
                                         << "is above 100000";
        QTest::newRow("not a number") << QByteArray("lots") << 5000 << "is not a number from 1 to 100000";
        QTest::newRow("zero") << QByteArray("0") << 5000 << "is not a number from 1 to 100000";
        QTest::newRow("negative") << QByteArray("-3") << 5000 << "is not a number from 1 to 100000";
    }
    void trafficEntriesSetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, said);
        const ProgramSettings s = ProgramSettings::Parse("[traffic]\nentries=" + value + "\n");
        QTEST(s.TrafficEntries, "entries");
        if (said.isEmpty()) {
            QVERIFY(s.Problems.isEmpty());
        } else {
            QCOMPARE(s.Problems.size(), 1);
            // The message must quote the setting exactly as it was written.
            QVERIFY2(s.Problems.first().contains("entries=" + value) && s.Problems.first().contains(said),
                     qPrintable(s.Problems.first()));
        }
    }

    void largeSettingsFileRefused()
    {
        QTemporaryDir dir;
        QByteArray big = "[network]\nbroadcast=127.0.0.255\n";
        big += QByteArray(ProgramSettings::kReadLimit, ';');
        writeFile(dir.filePath("Gaugeset.ini"), big);
        const ProgramSettings s = ProgramSettings::Load(dir.path());
        QCOMPARE(s.BroadcastAddress, QString("255.255.255.255"));
        QCOMPARE(s.Problems.size(), 1);
        QVERIFY2(s.Problems[0].contains("Gaugeset.ini is larger than"), qPrintable(s.Problems[0]));
    }

    // FIFOs in place of every file start-up reads: start-up does not block,
    // and each is named in a problem.
    void startupNeverBlocksOnFifos()
    {
        // The marker FIFO is named in Gaugeset.ini. All three files start-up reads besides the
        // settings are therefore FIFOs, while the settings file itself is regular.
        QTemporaryDir dir;
        const QString marker = dir.filePath("marker");
        for (const char* name : {"C0.ID", "ComPorts.txt", "marker"})
            QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(name)).constData(), 0644), 0);
        writeFile(dir.filePath("Gaugeset.ini"), QString("[service]\nmarker=%1\n").arg(marker).toUtf8());
        auto run = std::async(std::launch::async, [&] { return RunStartup(dir.path()); });
        QVERIFY2(run.wait_for(std::chrono::seconds(5)) == std::future_status::ready, "start-up blocked");
        const AppShell shell = run.get();
        QCOMPARE(int(shell.BrandCode), 0);
        QCOMPARE(int(shell.ServiceMode), 0);
        // There must be exactly three problems, each naming its file once. The brand code and
        // service mode fall back to 0.
        QCOMPARE(shell.Problems.size(), 3);
        for (const char* name : {"C0.ID", "ComPorts.txt", "marker"})
            QVERIFY2(shell.Problems.filter(QString(name) + " is a FIFO").size() == 1,
                     qPrintable(shell.Problems.join('\n')));

        // A second folder makes the settings file itself a FIFO. With nothing else in that folder,
        // the FIFO is the only problem reported.
        QTemporaryDir other;
        QCOMPARE(::mkfifo(QFile::encodeName(other.filePath("Gaugeset.ini")).constData(), 0644), 0);
        auto second = std::async(std::launch::async, [&] { return RunStartup(other.path()); });
        QVERIFY2(second.wait_for(std::chrono::seconds(5)) == std::future_status::ready, "start-up blocked");
        const AppShell s2 = second.get();
        QCOMPARE(s2.Problems.size(), 1);
        QVERIFY2(s2.Problems[0].contains("Gaugeset.ini is a FIFO"), qPrintable(s2.Problems[0]));
    }

    void brandCodeWithoutFile()
    {
        QTemporaryDir dir;
        // A folder without C0.ID gives brand code 0.
        QCOMPARE(int(ReadBrandCode(dir.path())), 0);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
