// The placing of the program's own windows: a rectangle moved (and cut when
// larger) into the available area of a screen, whatever the screen's size
// and its place in the desktop.
#include "ui/common/place_window.h"

#include <QtTest>

using namespace gs::ui;

// Checks FitWithin, which moves a window's outer rectangle into a screen's available area and cuts
// it to that area when it is larger. Each data row pairs a rectangle and an area with the expected
// result. Whenever the area is not empty, the test also asserts that the area contains the result.
class TestPlaceWindow : public QObject {
    Q_OBJECT
private slots:
    void fitWithin_data()
    {
        QTest::addColumn<QRect>("outer");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("fitted");
        const QRect wide(0, 0, 1600, 1200), full(0, 0, 1920, 1080);
        QTest::newRow("already on the screen") << QRect(100, 50, 900, 420) << wide << QRect(100, 50, 900, 420);
        // The right edge lands on the area's right edge: 1206 + 900 = 2106 overruns 1600, so x
        // becomes 1600 − 900 = 700. In the 1920-wide row, 1366 becomes 1920 − 900 = 1020.
        QTest::newRow("traffic past the right edge, 1600")
            << QRect(1206, 40, 900, 420) << wide << QRect(700, 40, 900, 420);
        QTest::newRow("traffic past the right edge, 1920")
            << QRect(1366, 40, 900, 420) << full << QRect(1020, 40, 900, 420);
        // The same rule on the vertical: 900 + 840 = 1740 overruns 1080, so y becomes 1080 − 840 =
        // 240.
        QTest::newRow("past the bottom") << QRect(640, 900, 960, 840) << full << QRect(640, 240, 960, 840);
        QTest::newRow("left of and above the screen") << QRect(-300, -20, 900, 420) << wide << QRect(0, 0, 900, 420);
        // Both sides exceed the 800 × 600 area, so the rectangle becomes the whole area at its
        // origin.
        QTest::newRow("larger than the screen: cut to it")
            << QRect(50, 50, 960, 840) << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 600);
        QTest::newRow("panel at the top: available area below it")
            << QRect(10, 0, 900, 420) << QRect(0, 32, 1600, 1168) << QRect(10, 32, 900, 420);
        // Areas need not start at 0. Here x 1500 lies left of 1600 and moves to it. In the next
        // row, 3000 + 900 overruns 1600 + 1920 = 3520, giving 3520 − 900 = 2620.
        QTest::newRow("second screen to the right")
            << QRect(1500, 100, 900, 420) << QRect(1600, 0, 1920, 1080) << QRect(1600, 100, 900, 420);
        QTest::newRow("second screen, past its right edge")
            << QRect(3000, 100, 900, 420) << QRect(1600, 0, 1920, 1080) << QRect(2620, 100, 900, 420);
        // A null QRect returns the input untouched, and the containment check is skipped for it.
        QTest::newRow("no area known: unchanged") << QRect(5, 6, 7, 8) << QRect() << QRect(5, 6, 7, 8);
    }
    void fitWithin()
    {
        QFETCH(QRect, outer);
        QFETCH(QRect, area);
        QFETCH(QRect, fitted);
        QCOMPARE(FitWithin(outer, area), fitted);
        if (!area.isEmpty()) QVERIFY(area.contains(FitWithin(outer, area)));
    }
};

QTEST_MAIN(TestPlaceWindow)
#include "test_place_window.moc"
