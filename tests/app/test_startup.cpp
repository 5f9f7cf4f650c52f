#include "app/startup.h"

#include <QtTest>

using namespace gs;

namespace {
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
        QCOMPARE(int(ReadServiceMode(marker, "Rw4kT9mQ2xLb")), mode);
    }

    void serviceModeWithoutMarker()
    {
        QTemporaryDir dir;
        QCOMPARE(int(ReadServiceMode(dir.filePath("absent.$$$"), "Rw4kT9mQ2xLb")), 0);
    }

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
        const ProgramSettings s;
        QCOMPARE(s.ServiceCode, QString("Rw4kT9mQ2xLb"));
        QCOMPARE(s.ServiceMarkerPath, QString("/QAEB2E6G.$$$"));
    }

    void brandCode_data()
    {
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

    void brandCodeWithoutFile()
    {
        QTemporaryDir dir;
        QCOMPARE(int(ReadBrandCode(dir.path())), 0);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
