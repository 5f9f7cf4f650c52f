// The Ports window over a built machine: the table, the selectable fix, and
// the refresh when an adapter is plugged in.
#include "app/clock.h"
#include "common/fake_machine.h"
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "ui/ports/frm_ports.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace gs;
using gs::test::FakeTree;

class TestUiPorts : public QObject {
    Q_OBJECT
private slots:
    void tableFixAndReplug()
    {
        FakeTree t;
        t.env.ProcessGroups = {1000};  // not in dialout in this login
        t.usbAdapter("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A1");
        t.builtIn("ttyS0", 4);
        t.owners["/dev/ttyS0"] = {1000, 1000, 0600};

        ui::frmPorts w(t.folder.path(), t.env);
        w.show();
        QTableWidget* table = w.Table();
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 0)->text(), QString("Com 1 (automatic)"));
        QCOMPARE(table->item(0, 1)->text(), QString("/dev/ttyUSB0"));
        QCOMPARE(table->item(0, 4)->text(), QString("no access (needs group dialout)"));
        QCOMPARE(table->item(0, 6)->text(), QString("no access"));
        QCOMPARE(table->item(1, 6)->text(), QString());

        // The selected row's trouble and fix, selectable to copy.
        table->selectRow(0);
        QVERIFY(w.FixText().contains("Com 1 (/dev/ttyUSB0) may not be opened by tech"));
        QVERIFY(w.FixText().contains("sudo usermod -aG dialout tech"));
        auto* fix = w.findChild<QPlainTextEdit*>("txtFix");
        QVERIFY(fix->isReadOnly());
        QVERIFY(fix->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(!w.findChild<QPushButton*>("cmdTest")->isEnabled());  // a port it may not open
        table->selectRow(1);
        QVERIFY(w.FixText().contains("no trouble found"));

        // A second adapter plugged in shows without a click.
        t.usbAdapter("ttyUSB1", 2, "067b", "2303", "pl2303", "Prolific", "USB-Serial", "");
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 3, 5000);
        QCOMPARE(table->item(1, 1)->text(), QString("/dev/ttyUSB1"));
        QCOMPARE(table->item(1, 1)->isSelected() || table->item(2, 1)->isSelected(), true);
    }

    // Test on a simulated line that echoes: the window's events are handled
    // while the test waits, and no second test starts meanwhile.
    void testStaysLive()
    {
        FakeTree t;
        t.usbAdapter("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A1");
        ui::frmPorts w(t.folder.path(), t.env);
        sim::SimulatedMeter meter;
        sim::SimulatedPort port(SystemClock(), meter);
        port.SetEcho(true);
        w.SetTestLine(&port, &SystemClock());
        w.show();
        w.Table()->selectRow(0);
        auto* test = w.findChild<QPushButton*>("cmdTest");
        QVERIFY(test->isEnabled());

        bool handledDuring = false, disabledDuring = false;
        QTimer::singleShot(0, &w, [&] {
            handledDuring = w.Testing();
            w.SetTestAllowed(true);  // the establish screen's attempt ended meanwhile
            disabledDuring = !test->isEnabled();
            w.TestSelected();  // refused: a test runs
        });
        QTest::mouseClick(test, Qt::LeftButton);
        QVERIFY(handledDuring);
        QVERIFY(disabledDuring);
        QVERIFY(!w.Testing());
        QCOMPARE(port.Opens(), 1);
        QVERIFY2(w.FixText().contains("Loop-back test: echoes what is sent (echoing adapter or loop-back plug)"),
                 qPrintable(w.FixText()));
        QVERIFY(test->isEnabled());
        QVERIFY(!port.PortOpen());
    }
};

QTEST_MAIN(TestUiPorts)
#include "test_ui_ports.moc"
