// The help file pair reader: the shipped pair, and damaged or missing pairs
// that must give a short notice rather than a crash, a hang or a huge buffer.
#include "setup/help_file.h"

#include "common/files.h"

#include <QtEndian>
#include <QtTest>

using namespace gs;

namespace {
QByteArray record(qint32 start, qint16 length)
{
    QByteArray r(6, '\0');
    qToLittleEndian<qint32>(start, r.data());
    qToLittleEndian<qint16>(length, r.data() + 4);
    return r;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

class TestHelpFile : public QObject {
    Q_OBJECT
private slots:
    void groupText_data()
    {
        QTest::addColumn<int>("topic");
        QTest::addColumn<QString>("index");
        QTest::newRow("4121") << 4121 << "Help41.R20";
        QTest::newRow("905: leading blank") << 905 << "Help 9.R20";
        QTest::newRow("12345: last two digits") << 12345 << "Help23.R20";
    }
    void groupText()
    {
        QFETCH(int, topic);
        QTEST(HelpIndexFileName(topic), "index");
    }

    void shippedPairHasTheNodeScreenSections_data()
    {
        QTest::addColumn<int>("topic");
        QTest::addColumn<QString>("heading");
        QTest::newRow("node protocol") << 4120 << "NODE PROTOCOL";
        QTest::newRow("baud rate and parity") << 4121 << "BAUD RATE AND PARITY";
        QTest::newRow("discovery check boxes") << 4131 << "DEVICE DISCOVERY OPTIONS";
    }
    void shippedPairHasTheNodeScreenSections()
    {
        QFETCH(int, topic);
        const HelpSection s = ReadHelpTopic(qEnvironmentVariable("GS_BINARY_DIR"), topic);
        QVERIFY2(s.ok, qPrintable(s.notice));
        QFETCH(QString, heading);
        QVERIFY(s.text.startsWith(heading));
    }

    // A small pair: record 1 -> "Alpha", record 2 -> "Beta text", then
    // records that a damaged index could hold.
    void damagedPairs_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::newRow("first section") << 1 << true << "Alpha";
        QTest::newRow("second section") << 2 << true << "Beta text";
        QTest::newRow("empty record: no start") << 3 << false << "";
        QTest::newRow("negative start") << 4 << false << "";
        QTest::newRow("length beyond the file") << 5 << false << "";
        QTest::newRow("start far beyond the file") << 6 << false << "";
        QTest::newRow("negative length") << 7 << false << "";
        QTest::newRow("record beyond the index") << 9 << false << "";
        QTest::newRow("section 0") << 0 << false << "";
    }
    void damagedPairs()
    {
        QTemporaryDir dir;
        const QByteArray text = "AlphaBeta text";
        write(dir.filePath("Help77.S20"), text);
        write(dir.filePath("Help77.R20"), record(1, 5) + record(6, 9) + record(0, 0) + record(-20, 4) +
                                              record(10, 30000) + record(0x7FFFFFFF, 32767) + record(2, -1) +
                                              QByteArray(3, '\x01'));  // a torn last record
        QFETCH(int, section);
        QFETCH(bool, ok);
        HelpFilePair pair;
        QString notice;
        QVERIFY(pair.Open(dir.path(), 7700 + section, &notice));
        const HelpSection s = pair.ReadSection(section);
        QCOMPARE(s.ok, ok);
        if (ok)
            QTEST(s.text, "text");
        else
            QVERIFY(!s.notice.isEmpty());
        QVERIFY(pair.isOpen());  // the pair stays open until the viewer closes
    }

    // A pair missing from the working folder is read from the installed data
    // folder; a pair in the working folder comes first.
    void installedPair()
    {
        QTemporaryDir work, data;
        QDir().mkpath(data.filePath("gaugeset"));
        write(data.filePath("gaugeset/Help77.R20"), record(1, 9));
        write(data.filePath("gaugeset/Help77.S20"), "Installed");
        const gs::test::ScopedEnv dataDirs("XDG_DATA_DIRS", data.path().toUtf8());
        const HelpSection installed = ReadHelpTopic(work.path(), 7701);
        QVERIFY2(installed.ok, qPrintable(installed.notice));
        QCOMPARE(installed.text, QString("Installed"));
        write(work.filePath("Help77.R20"), record(1, 5));
        write(work.filePath("Help77.S20"), "Local");
        QCOMPARE(ReadHelpTopic(work.path(), 7701).text, QString("Local"));
    }

    void missingPair()
    {
        QTemporaryDir dir;
        const HelpSection s = ReadHelpTopic(dir.path(), 4121);
        QVERIFY(!s.ok);
        QVERIFY(s.notice.contains("Help41.R20"));
        // Only one of the two files present is still a missing pair.
        write(dir.filePath("Help41.R20"), record(1, 1));
        QVERIFY(!ReadHelpTopic(dir.path(), 4101).ok);
    }
};

QTEST_GUILESS_MAIN(TestHelpFile)
#include "test_help_file.moc"
