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
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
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
        ui::frmFindMeter w({{1, "/dev/ttyUSB0"}, {2, "/dev/ttyUSB1"}, {5, ""}}, space(), ports.Factory());
        w.show();
        w.PortBox(5)->setChecked(false);  // not searched
        QSignalSpy finished(&w.Search(), &findmeter::FindMeterSearch::finished);
        QTest::mouseClick(w.findChild<QPushButton*>("cmdStart"), Qt::LeftButton);
        QVERIFY(w.Running());
        QVERIFY(!w.findChild<QPushButton*>("cmdStart")->isEnabled());
        QVERIFY(finished.wait(20000));
        QCOMPARE(w.Rows()->rowCount(), 2);
        QCOMPARE(w.Rows()->item(0, 6)->text(), "found");
        QVERIFY(w.Rows()->item(1, 6)->text().contains("no meter answered"));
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
