// The meter model table: one row per type code, read by identification, the
// screens and the node hand-off.
#include "app/meter_models.h"

#include <QtTest>

using namespace gs;

// Each row of the table is checked field by field. Then the lookups are checked outside the table
// and at each revision threshold.
class TestMeterModels : public QObject {
    Q_OBJECT
private slots:
    void rows_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("listName");
        QTest::addColumn<bool>("transmitter");
        QTest::addColumn<bool>("counter");
        QTest::addColumn<QString>("shortName");
        QTest::newRow("1") << 1 << "DPM"
                           << "DPM" << false << false << "DPM";
        QTest::newRow("2") << 2 << "Weight Meter"
                           << "Weight Meter" << false << false << "WT";
        QTest::newRow("3") << 3 << "Counter"
                           << "Counter" << false << true << "CTR";
        // Type 4 has the family "Meter Type Unknown", yet it lists as "DPM Series 2F" and shortens
        // to "DPM", so the list name and short name do not follow the family.
        QTest::newRow("4") << 4 << "Meter Type Unknown"
                           << "DPM Series 2F" << false << false << "DPM";
        QTest::newRow("5") << 5 << "DPM"
                           << "DPM Transmitter" << true << false << "DPM TXMR";
        // Rows 6 and 8 expect an empty list name, and type 8 an empty short name as well.
        QTest::newRow("6") << 6 << "Weight Meter"
                           << "" << true << false << "WT TXMR";
        QTest::newRow("7") << 7 << "Counter"
                           << "Counter Transmitter" << true << true << "CTR TXMR";
        QTest::newRow("8") << 8 << "VXM"
                           << "" << false << false << "";
    }
    void rows()
    {
        QFETCH(int, type);
        const MeterModel* m = FindMeterModel(type);
        QVERIFY(m);
        QCOMPARE(m->type, type);
        QTEST(QString::fromLatin1(m->family), "family");
        QTEST(QString::fromLatin1(m->listName), "listName");
        QTEST(m->transmitter, "transmitter");
        QTEST(m->counter, "counter");
        // IsCounterType must agree with the row's counter flag, so the free function and the table
        // cannot drift apart.
        QTEST(IsCounterType(type), "counter");
        QTEST(MeterShortName(type), "shortName");
    }

    void outsideTheTable()
    {
        // Type codes below 1 and above 8 find no row. Every lookup then gives false or an empty
        // string rather than failing.
        for (int type : {-1, 0, 9, 255}) {
            QVERIFY(!FindMeterModel(type));
            QVERIFY(!IsCounterType(type));
            QCOMPARE(MeterProgram(type, 1), QString());
            QCOMPARE(MeterShortName(type), QString());
        }
        // For a known type, program numbers 0 and 3 also give an empty string.
        QCOMPARE(MeterProgram(1, 0), QString());
        QCOMPARE(MeterProgram(1, 3), QString());
    }

    // Each threshold at its edge: the revision named, and the one above.
    void thresholds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("revision");
        QTest::addColumn<bool>("seriesTwo");
        QTest::addColumn<bool>("standardCrc");
        QTest::addColumn<bool>("displayTest");
        // DPM 46 is Series 2 without the standard CRC, and at 54 both hold. Counter 73 is Series 2
        // without the display test, which starts at 74.
        QTest::newRow("DPM 31") << 1 << 31 << false << false << false;
        QTest::newRow("DPM 46") << 1 << 46 << true << false << true;
        QTest::newRow("DPM 54") << 1 << 54 << true << true << true;
        QTest::newRow("weight 5") << 2 << 5 << false << false << false;
        QTest::newRow("weight 6") << 2 << 6 << true << false << false;
        QTest::newRow("counter 63") << 3 << 63 << false << false << false;
        QTest::newRow("counter 73") << 3 << 73 << true << false << false;
        QTest::newRow("counter 74") << 3 << 74 << true << false << true;
        QTest::newRow("counter 81") << 3 << 81 << true << true << true;
        QTest::newRow("2F 200") << 4 << 200 << false << true << false;
        QTest::newRow("DPM transmitter 99") << 5 << 99 << true << true << false;
        QTest::newRow("counter transmitter 80") << 7 << 80 << true << false << false;
        QTest::newRow("VXM 0") << 8 << 0 << true << false << false;
    }
    void thresholds()
    {
        QFETCH(int, type);
        QFETCH(int, revision);
        const MeterModel* m = FindMeterModel(type);
        QTEST(m->SeriesTwo(revision), "seriesTwo");
        QTEST(m->StandardCrc(revision), "standardCrc");
        // StandardCrcFor, which takes a type code, must agree with the model's own StandardCrc in
        // every row.
        QTEST(StandardCrcFor(type, revision), "standardCrc");
        QTEST(m->DisplayTest(revision), "displayTest");
    }

    // Type 0 has no row, yet StandardCrcFor still switches at revision 54, the same edge as the
    // DPM row.
    void unknownTypeComputesThePanelMetersCrc()
    {
        QVERIFY(!StandardCrcFor(0, 53));
        QVERIFY(StandardCrcFor(0, 54));
    }
};

QTEST_GUILESS_MAIN(TestMeterModels)
#include "test_meter_models.moc"
