// The Find Meter window on simulated ports, offscreen: a search shown as it
// runs, Escape, "Use", and the hand-over to the establish screen, which saves
// what the same Establish would save; Establish waits while a search holds
// its port.
#include "codec/frames.h"
#include "protocol/find_meter_rig.h"
#include "protocol/traffic_decoder.h"
#include "selection_model/fakes.h"
#include "ui/establish/frm_ec.h"
#include "ui/findmeter/frm_find_meter.h"
#include "ui/traffic/traffic_view.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>
#include <memory>

using namespace gs;
using gs::test::LineSpec;
using gs::test::MeterAt;

namespace {

// The establish screen over one simulated meter on virtual time.
struct Rig {
    QTemporaryDir dir, devRoot;
    AppShell shell;
    SetupState setup;
    EngineState engineState;
    std::unique_ptr<gs::test::SimLine> line;
    gs::test::RecordingSink sink;
    std::unique_ptr<SerialEngine> engine;
    QPointer<ui::frmEC> screen;

    explicit Rig(const LineSpec& spec)
    {
        shell.Folder = dir.path();
        shell.Tables = SharedTables::Build();
        // As the communications setup screen leaves it: a panel meter,
        // 9600, Com 1, Custom ASCII, device option 0.
        setup.SetupString = QStringLiteral("150100000010000000000000000");
        setup.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
        setup.MeterRevision = QStringLiteral("0");
        setup.AsciiAddressChar = QStringLiteral("0");
        line = std::make_unique<gs::test::SimLine>(spec);
        line->clock.OnYield([] { QCoreApplication::processEvents(); });
        engine = std::make_unique<SerialEngine>(engineState, setup, shell.Tables, line->clock, line->port, sink);
        ui::EstablishContext ctx{shell, setup, *engine, SystemProgramLauncher(), sink, {}, devRoot.path()};
        screen = new ui::frmEC(ctx);
        screen->ShowScreen();
    }
    ~Rig() { delete screen.data(); }
    QByteArray saved() const { return gs::test::readFile(dir.filePath("Settings.SSS")); }
    QString status() const { return screen->findChild<QLabel*>("Label1")->text(); }
};

// Com 1: an RTU meter at address 1, 19200 baud, even parity; Com 2: silent.
void meterOnOneSilentTwo(gs::test::SimPorts& ports)
{
    LineSpec meter;
    meter.config = MeterAt(1, 19200, 2);
    LineSpec silent;
    silent.meter = false;
    ports.lines.insert(1, meter);
    ports.lines.insert(2, silent);
}

findmeter::SearchSpace space()
{
    findmeter::SearchSpace s;
    s.rates = findmeter::DefaultRates(0);
    return s;
}

}  // namespace

class TestUiFindMeter : public QObject {
    Q_OBJECT
private slots:
    void searchShowsAndUses()
    {
        gs::test::SimPorts ports;
        meterOnOneSilentTwo(ports);
        ui::frmFindMeter w({{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}, {5, ""}, {7, "/dev/ttyUSB7"}}, space(),
                           ports.Factory());
        w.show();
        w.PortBox(5)->setChecked(false);  // not searched
        QSignalSpy finished(&w.Search(), &findmeter::FindMeterSearch::finished);
        QTest::mouseClick(w.findChild<QPushButton*>("cmdStart"), Qt::LeftButton);
        QVERIFY(w.Running());
        QVERIFY(!w.findChild<QPushButton*>("cmdStart")->isEnabled());
        QVERIFY(finished.wait(20000));
        QCOMPARE(w.Rows()->rowCount(), 3);
        QCOMPARE(w.Rows()->item(0, 6)->text(), "found");
        QVERIFY(w.Rows()->item(1, 6)->text().contains("no meter answered"));
        // The bar is full where the port's search came to its end; Com 7,
        // never opened, shows none of it.
        const auto bar = [&](int row) { return qobject_cast<QProgressBar*>(w.Rows()->cellWidget(row, 3)); };
        QCOMPARE(bar(0)->value(), bar(0)->maximum());
        QCOMPARE(bar(1)->value(), bar(1)->maximum());
        QCOMPARE(bar(2)->value(), 0);
        QVERIFY(!w.Rows()->item(2, 6)->text().isEmpty());
        // What is tried and the result keep their whole text in a tooltip.
        for (int row = 0; row < 3; ++row)
            for (int column : {1, 6})
                QCOMPARE(w.Rows()->item(row, column)->toolTip(), w.Rows()->item(row, column)->text());
        QVERIFY(!w.Rows()->item(1, 1)->text().isEmpty());
        QCOMPARE(w.Results()->rowCount(), 1);
        QCOMPARE(w.Results()->item(0, 1)->text(), "19200");
        QCOMPARE(w.Results()->item(0, 2)->text(), "modbus-rtu");
        QCOMPARE(w.Results()->item(0, 3)->text(), "even");
        QCOMPARE(w.Results()->item(0, 5)->text(), "DPM");
        QSignalSpy used(&w, &ui::frmFindMeter::useMeter);
        QTest::mouseClick(w.findChild<QPushButton*>("cmdUse0"), Qt::LeftButton);
        QCOMPARE(used.size(), 1);
        QCOMPARE(used[0][0].value<findmeter::FoundMeter>().line, (findmeter::Combination{19200, 1, 2}));
    }

    // Below the tables, the traffic of the try selected, decoded: a meter
    // found shows the request and the reply of the try that found it; a
    // silent port its latest request and the timeout.
    void trafficOfTheSelectedTry()
    {
        gs::test::SimPorts ports;
        meterOnOneSilentTwo(ports);
        ui::frmFindMeter w({{1, ""}, {2, ""}}, space(), ports.Factory());
        w.show();
        QSignalSpy finished(&w.Search(), &findmeter::FindMeterSearch::finished);
        w.Start();
        QVERIFY(finished.wait(20000));
        QVERIFY(w.Traffic()->Lines().isEmpty());

        w.Results()->selectRow(0);
        QVERIFY2(w.TrafficTitle()->text().contains("COM1, try"), qPrintable(w.TrafficTitle()->text()));
        QVERIFY(w.TrafficTitle()->text().contains("19200 modbus-rtu even"));
        const QList<TrafficLine> found = w.Traffic()->Lines();
        const auto typeRead = std::find_if(found.begin(), found.end(), [](const TrafficLine& l) {
            return l.What == TrafficEntry::Kind::Sent && l.Frame.What == DecodedFrame::Kind::Request;
        });
        QVERIFY(typeRead != found.end());
        QCOMPARE(typeRead->Bytes, codec::RtuFrame(u"FF0300650002", codec::CrcTable::Standard));
        const auto reply = std::find_if(typeRead, found.end(),
                                        [](const TrafficLine& l) { return l.What == TrafficEntry::Kind::Received; });
        QVERIFY(reply != found.end());
        QCOMPARE(reply->Frame.What, DecodedFrame::Kind::Reply);
        QVERIFY(!reply->Error);
        QVERIFY2(found.last().Meaning.startsWith("found: COM1 19200 modbus-rtu even"),
                 qPrintable(found.last().Meaning));

        // The silent port's row: its latest try, the request and the timeout.
        w.Rows()->selectRow(1);
        QVERIFY(w.Results()->selectedRanges().isEmpty());
        QVERIFY2(w.TrafficTitle()->text().contains(QString("COM2, try %1").arg(2 * 49)),
                 qPrintable(w.TrafficTitle()->text()));
        const QList<TrafficLine> quiet = w.Traffic()->Lines();
        QVERIFY(std::any_of(quiet.begin(), quiet.end(), [](const TrafficLine& l) {
            return l.What == TrafficEntry::Kind::Sent && l.Frame.What == DecodedFrame::Kind::Request;
        }));
        QVERIFY(std::none_of(quiet.begin(), quiet.end(),
                             [](const TrafficLine& l) { return l.What == TrafficEntry::Kind::Received; }));
        QVERIFY(std::any_of(quiet.begin(), quiet.end(), [](const TrafficLine& l) {
            return l.Ev == TrafficEntry::Event::WaitEnded && l.Meaning.contains("timeout");
        }));
        QVERIFY(quiet.last().Error);
    }

    void escapeCancels()
    {
        gs::test::SimPorts ports;
        LineSpec silent;
        silent.meter = false;
        for (qint16 p : {1, 2, 3}) ports.lines.insert(p, silent);
        ports.onYield = [](qint16, sim::VirtualClock&) { QThread::usleep(20); };
        ui::frmFindMeter w({{1, ""}, {2, ""}, {3, ""}}, space(), ports.Factory());
        w.show();
        QSignalSpy finished(&w.Search(), &findmeter::FindMeterSearch::finished);
        w.Start();
        QTest::qWait(50);
        QVERIFY(w.Running());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(finished.wait(10000));
        for (const findmeter::PortOutcome& o : w.Search().Outcomes()) QVERIFY(o.cancelled);
        QVERIFY(w.findChild<QPushButton*>("cmdStart")->isEnabled());
        // A cancelled port's bar shows how far it got, not a full bar.
        for (int row = 0; row < 3; ++row) {
            auto* bar = qobject_cast<QProgressBar*>(w.Rows()->cellWidget(row, 3));
            QVERIFY(bar->value() < bar->maximum());
        }
        // With no search running, Escape closes the window.
        QVERIFY(w.isVisible());
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
    }

    // Two COM numbers that reach one device: the window searches it once and
    // says so on the other number's row.
    void oneDeviceUnderTwoNumbers()
    {
        gs::test::SimPorts ports;
        meterOnOneSilentTwo(ports);
        ports.lines.insert(3, ports.lines.value(1));
        ui::frmFindMeter w({{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}, {3, "/dev/serial/by-id/usb-0"}}, space(),
                           ports.Factory());
        w.Search().SetIdentity([](qint16 port) {
            findmeter::DeviceIdentity id;
            id.known = true;
            id.dev = 5;
            id.ino = port == 2 ? 200 : 100;
            id.device = port == 3 ? "/dev/serial/by-id/usb-0" : port == 1 ? "/dev/ttyUSB0" : "/dev/ttyUSB1";
            return id;
        });
        w.show();
        QSignalSpy finished(&w.Search(), &findmeter::FindMeterSearch::finished);
        w.Start();
        QVERIFY(finished.wait(20000));
        QCOMPARE(w.Results()->rowCount(), 1);
        QCOMPARE(w.Rows()->rowCount(), 3);
        QCOMPARE(w.Rows()->item(0, 6)->text(), "found");
        QVERIFY(w.Rows()->item(2, 6)->text().startsWith("the same device as COM1"));
    }

    // A meter found can be used at once: Use stops the search on the other
    // ports and hands the meter over when every port is closed.
    void useWhileSearching()
    {
        gs::test::SimPorts ports;
        meterOnOneSilentTwo(ports);
        ports.onYield = [](qint16 port, sim::VirtualClock&) {
            if (port == 2) QThread::usleep(300);
        };
        ui::frmFindMeter w({{1, ""}, {2, ""}}, space(), ports.Factory());
        w.show();
        QSignalSpy finished(&w.Search(), &findmeter::FindMeterSearch::finished);
        QSignalSpy used(&w, &ui::frmFindMeter::useMeter);
        w.Start();
        QTRY_COMPARE_WITH_TIMEOUT(w.Results()->rowCount(), 1, 10000);
        QVERIFY(w.Running());
        auto* use = w.findChild<QPushButton*>("cmdUse0");
        QVERIFY(use->isEnabled());
        QTest::mouseClick(use, Qt::LeftButton);
        QVERIFY(!use->isEnabled());  // pressed once
        QVERIFY(finished.wait(10000));
        QCOMPARE(used.size(), 1);
        QCOMPARE(used[0][0].value<findmeter::FoundMeter>().port, qint16(1));
        const auto silent = std::find_if(w.Search().Outcomes().begin(), w.Search().Outcomes().end(),
                                         [](const findmeter::PortOutcome& o) { return o.port == 2; });
        QVERIFY(silent != w.Search().Outcomes().end());
        QVERIFY(silent->cancelled);
    }

    // The meters found have room for four rows without scrolling.
    void roomForFourMeters()
    {
        gs::test::SimPorts ports;
        ui::frmFindMeter w({{1, ""}}, space(), ports.Factory());
        w.show();
        QTableWidget* results = w.Results();
        QVERIFY2(results->viewport()->height() >= 4 * results->verticalHeader()->defaultSectionSize(),
                 qPrintable(QString::number(results->viewport()->height())));
    }

    // The windows the establish screen opens lie wholly on its screen, even
    // when the screen stands at the desktop's far corner, and Escape closes
    // each of them.
    void windowsOnTheScreenAndEscape_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("Find Meter") << "cmdFindMeter";
        QTest::newRow("Traffic") << "cmdTraffic";
        QTest::newRow("Ports") << "cmdPorts";
    }
    void windowsOnTheScreenAndEscape()
    {
        QFETCH(QString, button);
        LineSpec meter;
        meter.config = MeterAt(0, 9600);
        Rig rig(meter);
        const QRect avail = rig.screen->screen()->availableGeometry();
        rig.screen->move(avail.right() - 100, avail.bottom() - 100);
        QTest::mouseClick(rig.screen->findChild<QPushButton*>(button), Qt::LeftButton);
        QPointer<QWidget> w = button == "cmdFindMeter" ? rig.screen->FindMeterWindow()
                              : button == "cmdTraffic" ? rig.screen->TrafficWindow()
                                                       : rig.screen->PortsWindow();
        QVERIFY(w && w->isVisible());
        QVERIFY2(avail.contains(w->frameGeometry()), qPrintable(QString("%1,%2 %3x%4 on %5x%6")
                                                                    .arg(w->x())
                                                                    .arg(w->y())
                                                                    .arg(w->width())
                                                                    .arg(w->height())
                                                                    .arg(avail.width())
                                                                    .arg(avail.height())));
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!w);  // closed and gone
    }

    // "Use" saves exactly what the same choices and an Establish click save.
    void handOverSavesWhatEstablishSaves()
    {
        LineSpec meter;
        meter.config = MeterAt(1, 19200, 2);
        meter.config.typeCode = 2;
        meter.config.revision = 66;
        findmeter::FoundMeter found;
        found.port = 3;
        found.line = {19200, 1, 2};

        Rig handOver(meter);
        handOver.screen->UseFoundMeter(found);
        QVERIFY2(handOver.status().contains("Communication Established"), qPrintable(handOver.status()));

        Rig byHand(meter);
        byHand.setup.Write(SetupField::Protocol, 1);
        byHand.setup.Write(SetupField::Parity, 2);
        QTest::mouseClick(byHand.screen->findChild<QRadioButton*>("optECC3"), Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(byHand.screen->findChild<QRadioButton*>("optECB6"), Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(byHand.screen->findChild<QPushButton*>("cmdEstablish"), Qt::LeftButton);
        QCOMPARE(handOver.status(), byHand.status());
        QVERIFY(!handOver.saved().isEmpty());
        QCOMPARE(handOver.saved(), byHand.saved());
        QCOMPARE(handOver.saved().left(7), QByteArray("2603120"));
    }

    // While a search holds the selected port, Establish starts no attempt.
    void establishWaitsForTheSearch()
    {
        LineSpec meter;
        meter.config = MeterAt(0, 9600);
        Rig rig(meter);
        gs::test::SimPorts ports;
        LineSpec silent;
        silent.meter = false;
        ports.lines.insert(1, silent);
        ports.onYield = [](qint16, sim::VirtualClock&) { QThread::usleep(20); };
        rig.screen->SetFindMeterPorts(ports.Factory());
        gs::test::writeFile(rig.dir.filePath("ComPorts.txt"), "COM1=/dev/gaugeset-sim1\nCOM2=/dev/gaugeset-sim2\n");
        QTest::mouseClick(rig.screen->findChild<QPushButton*>("cmdFindMeter"), Qt::LeftButton);
        auto* w = qobject_cast<ui::frmFindMeter*>(rig.screen->FindMeterWindow());
        QVERIFY(w);
        QVERIFY(w->isVisible());
        for (QCheckBox* b : w->findChildren<QCheckBox*>(QRegularExpression("^chkPort")))
            b->setChecked(b->objectName() == "chkPort1");
        QTest::mouseClick(rig.screen->findChild<QRadioButton*>("optECC1"), Qt::LeftButton, {}, QPoint(8, 8));
        auto* establish = rig.screen->findChild<QPushButton*>("cmdEstablish");
        QVERIFY(establish->isEnabled());
        QSignalSpy finished(&w->Search(), &findmeter::FindMeterSearch::finished);
        w->Start();
        QTRY_VERIFY(!establish->isEnabled());
        rig.screen->cmdEstablish_Click();  // refused: no write reached the port
        QCOMPARE(rig.line->port.Writes().size(), 0);
        w->Cancel();
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(establish->isEnabled());
    }
};

QTEST_MAIN(TestUiFindMeter)
#include "test_ui_find_meter.moc"
