// The Bus window on a simulated RS-485 line of three meters, offscreen, on
// virtual clocks: the table fills in address order with each meter's traffic,
// Cancel stops the sweep and closes the port, Save writes the inventory as
// CSV and JSON, and Use chooses RS-485, several meters and the address on the
// setup screen and the port and rate on the establish screen, then
// establishes.
#include "common/establish_rig.h"
#include "selection_model/fakes.h"
#include "ui/bus/frm_bus.h"
#include "ui/findmeter/frm_find_meter.h"
#include "ui/traffic/traffic_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>
#include <atomic>
#include <deque>
#include <memory>

using namespace gs;

namespace {

sim::MeterConfig At(int address, int type = 1, int revision = 68)
{
    sim::MeterConfig c;
    c.protocol = sim::MeterProtocol::ModbusRtu;
    c.baud = 19200;
    c.parity = 0;
    c.modbusAddress = address;
    c.addressWordLow = address;
    c.addressWordHigh = 0x40 | (address & 31);
    c.typeCode = type;
    c.revision = revision;
    return c;
}

// One RS-485 line: three Modbus RTU meters at 19200, no parity, addresses
// 40, 3 and 12 (wired in that order), on a virtual clock of its own.
struct BusLine {
    sim::VirtualClock clock;
    std::deque<sim::SimulatedMeter> meters;
    std::unique_ptr<sim::SimulatedPort> port;

    BusLine()
    {
        for (const sim::MeterConfig& c : {At(40, 1, 68), At(3, 2, 66), At(12, 1, 70)}) meters.emplace_back(c);
        port = std::make_unique<sim::SimulatedPort>(clock, meters[0]);
        port->SetMeterFrame('n', 8);
        for (size_t i = 1; i < meters.size(); ++i) port->AddMeter(meters[i], 5, 'n', 8);
    }
};

// A port factory with the line behind port 3 (other ports do not exist).
struct BusPorts {
    std::function<void()> onYield;  // slows a sweep down in real time
    QMutex mutex;
    std::shared_ptr<BusLine> last;

    findmeter::PortFactory Factory()
    {
        return [this](qint16 number) {
            auto line = std::make_shared<BusLine>();
            if (number != 3) line->port->SetPresentPorts({});
            if (onYield) line->clock.OnYield(onYield);
            {
                QMutexLocker lock(&mutex);
                last = line;
            }
            struct Forward final : SerialControl {
                std::shared_ptr<BusLine> l;
                void SetCommPort(qint16 p) override { l->port->SetCommPort(p); }
                qint16 CommPort() const override { return l->port->CommPort(); }
                void SetSettings(const LineFormat& s) override { l->port->SetSettings(s); }
                LineFormat Settings() const override { return l->port->Settings(); }
                bool PortOpen() const override { return l->port->PortOpen(); }
                bool SetPortOpen(bool o) override { return l->port->SetPortOpen(o); }
                bool ChangeOpenSettings(const LineFormat& s) override { return l->port->ChangeOpenSettings(s); }
                void SetRTSEnable(bool on) override { l->port->SetRTSEnable(on); }
                void SetDTREnable(bool on) override { l->port->SetDTREnable(on); }
                void SetHandshaking(int m) override { l->port->SetHandshaking(m); }
                int InBufferCount() override { return l->port->InBufferCount(); }
                int OutBufferCount() override { return l->port->OutBufferCount(); }
                QByteArray Input() override { return l->port->Input(); }
                bool Output(const QByteArray& b) override { return l->port->Output(b); }
                PortFailure Failure() const override { return l->port->Failure(); }
                void ClearFailure() override { l->port->ClearFailure(); }
            };
            auto f = std::make_unique<Forward>();
            f->l = line;
            findmeter::PortResources r;
            r.clock = &line->clock;
            r.serial = std::move(f);
            return r;
        };
    }
    std::shared_ptr<BusLine> Last()
    {
        QMutexLocker lock(&mutex);
        return last;
    }
};

findmeter::BusSpace Space()
{
    findmeter::BusSpace b;
    b.space.rates = findmeter::DefaultRates(0);
    b.space.link = findmeter::Link::Rs485Half;
    return b;
}

QStringList Column(QTableWidget* t, int column)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, column)->text();
    return out;
}

bool RunToEnd(ui::frmBus& w)
{
    QSignalSpy finished(&w.Model(), &ui::BusModel::finished);
    w.Start();
    return finished.wait(60000);
}

}  // namespace

class TestUiBus : public QObject {
    Q_OBJECT
private slots:
    // The table fills as the meters answer, in address order, and a row
    // shows its meter's identification in the traffic view.
    void tableFillsInAddressOrder()
    {
        BusPorts ports;
        ui::frmBus w(3, Space(), ports.Factory());
        w.show();
        QSignalSpy inserted(&w.Model(), &ui::BusModel::meterInserted);
        QSignalSpy progress(&w.Model().Search(), &findmeter::BusSearch::progress);
        QVERIFY(RunToEnd(w));
        QCOMPARE(inserted.size(), 3);
        QVERIFY(progress.size() > 3);
        QTableWidget* t = w.Table();
        QCOMPARE(Column(t, ui::BusModel::ColAddress), QStringList({"3", "12", "40"}));
        QCOMPARE(Column(t, ui::BusModel::ColRevision), QStringList({"66", "70", "68"}));
        QCOMPARE(Column(t, ui::BusModel::ColProtocol), QStringList(3, "modbus-rtu"));
        QCOMPARE(Column(t, ui::BusModel::ColRate), QStringList(3, "19200"));
        QCOMPARE(Column(t, ui::BusModel::ColParity), QStringList(3, "none"));
        QCOMPARE(w.findChild<QLabel*>("lblPort")->text(), QString("COM3"));
        QVERIFY2(w.findChild<QLabel*>("lblFormat")->text().startsWith("19200 modbus-rtu none"),
                 qPrintable(w.findChild<QLabel*>("lblFormat")->text()));
        auto* bar = w.findChild<QProgressBar*>("barProgress");
        QCOMPARE(bar->value(), bar->maximum());

        QVERIFY(w.Traffic()->Lines().isEmpty());
        t->selectRow(1);
        QVERIFY(!w.Traffic()->Lines().isEmpty());
        QVERIFY(w.findChild<QLabel*>("lblTraffic")->text().contains("address 12"));
        // Its identification asked address 12 (0x0C) and nobody else.
        for (const TrafficLine& l : w.Traffic()->Lines())
            if (l.What == TrafficEntry::Kind::Sent) QVERIFY2(l.Bytes.startsWith('\x0C'), l.Bytes.toHex().constData());
        QVERIFY(w.findChild<QPushButton*>("cmdUse")->isEnabled());
    }

    // Cancel stops the sweep within one wait and closes the port; the event
    // loop ran all along; Escape then closes the window.
    void cancelStopsAndClosesThePort()
    {
        BusPorts ports;
        ports.onYield = [] { QThread::usleep(200); };
        QPointer<ui::frmBus> w = new ui::frmBus(3, Space(), ports.Factory());
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        QSignalSpy finished(&w->Model(), &ui::BusModel::finished);
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(5);
        w->Start();
        QVERIFY(w->Running());
        QTRY_VERIFY_WITH_TIMEOUT(w->Model().Done() > 0, 20000);
        QVERIFY(ticks > 0);  // the window's thread was never blocked
        QTest::mouseClick(w->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        QVERIFY(w->Model().Search().Outcome().cancelled);
        QVERIFY(!ports.Last()->port->PortOpen());
        QVERIFY2(w->findChild<QLabel*>("lblStatus")->text().startsWith("Cancelled"),
                 qPrintable(w->findChild<QLabel*>("lblStatus")->text()));
        QVERIFY(w->findChild<QPushButton*>("cmdStart")->isEnabled());
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!w);
    }

    // Save writes the inventory through the atomic writer: CSV rows and JSON
    // objects with the keys of `scan --json`.
    void saveWritesCsvAndJson()
    {
        QTemporaryDir dir;
        BusPorts ports;
        ui::frmBus w(3, Space(), ports.Factory());
        QVERIFY(!w.findChild<QPushButton*>("cmdSave")->isEnabled());
        QVERIFY(RunToEnd(w));
        w.SetSavePath(dir.filePath("bus.csv"));
        QTest::mouseClick(w.findChild<QPushButton*>("cmdSave"), Qt::LeftButton);
        QFile csv(dir.filePath("bus.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(csv.readAll()).split("\r\n"),
                 QStringList({"port,address,meter,type,revision,protocol,baud,parity",
                              "COM3,3,Weight Meter,2,66,modbus-rtu,19200,none",
                              "COM3,12,DPM,1,70,modbus-rtu,19200,none", "COM3,40,DPM,1,68,modbus-rtu,19200,none", ""}));

        w.SetSavePath(dir.filePath("bus.json"));
        QTest::mouseClick(w.findChild<QPushButton*>("cmdSave"), Qt::LeftButton);
        QFile json(dir.filePath("bus.json"));
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(json.readAll()).object();
        QCOMPARE(doc.value("port").toInt(), 3);
        QCOMPARE(doc.value("collision").toBool(), true);
        QCOMPARE(doc.value("formats").toArray().size(), 1);
        const QJsonArray meters = doc.value("meters").toArray();
        QCOMPARE(meters.size(), 3);
        QStringList rows;
        for (const QJsonValue& v : meters) {
            const QJsonObject m = v.toObject();
            QCOMPARE(QStringList(m.keys()),
                     QStringList({"address", "baud", "meter", "parity", "port", "protocol", "revision", "type"}));
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(m["address"].toInt())
                        .arg(m["meter"].toString())
                        .arg(m["type"].toInt())
                        .arg(m["revision"].toInt());
        }
        QCOMPARE(rows, QStringList({"3 Weight Meter 2 66", "12 DPM 1 70", "40 DPM 1 68"}));
    }

    // "Bus…" on the establish screen takes the inventory of the port chosen
    // there; Use on a meter is what the operator would do by hand: RS-485,
    // NO to "only one meter?", the address on the setup screen, the port and
    // the rate here, then Establish.
    void useChoosesTheMeterOnBothScreens()
    {
        // Establish's own line: the meter at address 12.
        test::EstablishRig<test::RecordingSink> rig(QStringLiteral("150100000010000000000000000"));
        rig.meter.Configure(At(12, 1, 70));
        rig.port.SetTurnaroundMs(5);

        CommSetupHooks hooks;
        hooks.SetAsciiAddress = [&](const QString&) {};
        int shownEstablish = 0;
        hooks.ShowEstablish = [&] { ++shownEstablish; };
        CommSetupModel setupScreen(rig.shell, rig.setup, hooks);
        setupScreen.Form_Load();
        setupScreen.Form_Activate();

        ui::EstablishHooks ecHooks;
        ecHooks.ChooseBusMeter = [&](int protocol, int parity, bool halfDuplex, int address) {
            return ui::ChooseBusMeterOn(setupScreen, protocol, parity, halfDuplex, address);
        };
        rig.open(ecHooks);
        BusPorts ports;
        rig.screen->SetFindMeterPorts(ports.Factory());
        QTest::mouseClick(rig.screen->findChild<QRadioButton*>("optECC3"), Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(rig.screen->findChild<QPushButton*>("cmdBus"), Qt::LeftButton);
        auto* w = qobject_cast<ui::frmBus*>(rig.screen->BusWindow());
        QVERIFY(w);
        QCOMPARE(w->Port(), qint16(3));
        QVERIFY(w->Running());
        QVERIFY(!rig.screen->findChild<QPushButton*>("cmdEstablish")->isEnabled());  // the search holds Com 3
        QSignalSpy finished(&w->Model(), &ui::BusModel::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(w->Table()->rowCount(), 3);
        w->Table()->selectRow(1);
        QTest::mouseClick(w->findChild<QPushButton*>("cmdUse"), Qt::LeftButton);

        // The setup screen as the operator leaves it.
        QCOMPARE(setupScreen.selectedProtocol(), 1);
        QCOMPARE(setupScreen.selectedParity(), 0);
        QCOMPARE(rig.setup.HalfDuplex, qint16(1));
        QVERIFY(setupScreen.oneNo().visible);
        QCOMPARE(rig.setup.MultiMeterBus, qint16(1));
        QCOMPARE(setupScreen.initialText(), QString("12"));
        QCOMPARE(rig.setup.MeterAddress, qint16(12));
        QCOMPARE(shownEstablish, 1);
        // The establish screen: Com 3, 19200, and the attempt made.
        QVERIFY(rig.screen->findChild<QRadioButton*>("optECC3")->isChecked());
        QCOMPARE(rig.setup.CommPort, qint16(3));
        QCOMPARE(rig.setup.BaudRate(), 19200);
        const QString status = rig.screen->findChild<QLabel*>("Label1")->text();
        QVERIFY2(status.contains("Communication Established"), qPrintable(status));
    }

    // "Bus…" in the Find Meter window asks for the inventory of the selected
    // port once the search has ended.
    void findMeterOffersTheBus()
    {
        BusPorts ports;
        findmeter::SearchSpace space;
        space.rates = {19200};
        space.protocols = {1};
        space.parities = {0};
        ui::frmFindMeter w({{3, QStringLiteral("/dev/ttyUSB0")}}, space, ports.Factory());
        auto* bus = w.findChild<QPushButton*>("cmdBus");
        QVERIFY(bus);
        QVERIFY(!bus->isEnabled());
        QSignalSpy finished(&w.Search(), &findmeter::FindMeterSearch::finished);
        w.Start();
        QVERIFY(finished.wait(60000));
        w.Rows()->selectRow(0);
        QVERIFY(bus->isEnabled());
        QSignalSpy requested(&w, &ui::frmFindMeter::busRequested);
        QTest::mouseClick(bus, Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().value<qint16>(), qint16(3));
    }
};

QTEST_MAIN(TestUiBus)
#include "test_ui_bus.moc"
