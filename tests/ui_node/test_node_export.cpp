// Export… on the node setup screen against simulated nodes on a simulated
// network: the node list saved as the inventory's table (CSV or JSON)
// through the atomic writer, the button in free space, a failed save told.
#define RIG_SUBNET 97
#include "node_rig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace rig;

class TestNodeExport : public QObject {
    Q_OBJECT
private slots:
    // Every listed node; the connected one with its serial settings and the
    // devices of its last search, one row a device.
    void exportCsvAndJson()
    {
        Rig r(3);
        r.sim.AddMeter(0, gs::nodesim::MakeBasicMeter({3, 1, 68, {1, 5, 0}}));
        QVERIFY(r.ShowAndDiscover(3));
        QVERIFY(r.Connect(0));
        r.Find<QTabWidget>("tabSetup")->setCurrentIndex(1);
        QVERIFY(
            QTest::qWaitFor([&] { return r.GridM()->rowCount() == 1 && !r.Model().DeviceDiscoveryRunning(); }, 8000));

        const QString csvPath = r.dir.filePath("plant.csv");
        r.Screen().AskExportPath = [&](bool* json) {
            *json = false;
            return csvPath;
        };
        r.Click("cmdExport");
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.takeFirst(), QStringLiteral("MAC,IP,INTERFACE,NAME,TYPE,REV,PROTOCOL,BAUD,PARITY,PROTECTED,"
                                                   "STATE,DEVICE ADDR,DEVICE NAME,DEVICE TYPE,DEVICE REV,DEVICE "
                                                   "PROTOCOL,DEVICE BAUD,DEVICE PARITY"));
        lines.sort();
        const QStringList expected = {
            QStringLiteral("0020AB100000,%1,,Node 1,KNET485,1.07,Modbus RTU,9600,None,,connected,3,,DPM,68,Modbus "
                           "RTU,9600,None")
                .arg(NodeIp(0)),
            QStringLiteral("0020AB100001,%1,,Node 2,KNET485,1.07,,,,,listed,,,,,,,").arg(NodeIp(1)),
            QStringLiteral("0020AB100002,%1,,Node 3,KNET485,1.07,,,,,listed,,,,,,,").arg(NodeIp(2)),
        };
        QCOMPARE(lines, expected);
        QVERIFY(!QFile::exists(csvPath + ".tmp"));

        const QString jsonPath = r.dir.filePath("plant.json");
        r.Screen().AskExportPath = [&](bool* json) {
            *json = true;
            return jsonPath;
        };
        r.Click("cmdExport");
        QFile json(jsonPath);
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonArray array = QJsonDocument::fromJson(json.readAll()).array();
        QCOMPARE(array.size(), 3);
        int connected = 0;
        for (const QJsonValue& v : array) {
            const QJsonObject o = v.toObject();
            QCOMPARE(o.keys().size(), 18);
            if (o.value("state").toString() != QLatin1String("connected")) continue;
            ++connected;
            QCOMPARE(o.value("mac").toString(), QStringLiteral("0020AB100000"));
            QCOMPARE(o.value("device_address").toString(), QStringLiteral("3"));
            QCOMPARE(o.value("baud").toString(), QStringLiteral("9600"));
        }
        QCOMPARE(connected, 1);
        QCOMPARE(r.sink.Count("Export Error"), 0);

        // A dialog left without a name saves nothing.
        r.Screen().AskExportPath = [](bool*) { return QString(); };
        r.Click("cmdExport");
        QCOMPARE(r.sink.Count("Export Error"), 0);
    }

    void failedSaveIsTold()
    {
        Rig r(1);
        QVERIFY(r.ShowAndDiscover(1));
        r.Screen().AskExportPath = [&](bool* json) {
            *json = false;
            return r.dir.filePath("no-such-folder/plant.csv");
        };
        r.Click("cmdExport");
        QCOMPARE(r.sink.Count("Export Error"), 1);
        QVERIFY(r.sink.Last().contains("plant.csv"));
    }

    // The button keeps to free space: inside the window, over no other
    // control of the screen.
    void exportButtonInFreeSpace()
    {
        Rig r(1);
        gs::ui::frmSetup& screen = r.Screen();
        QPushButton* button = r.Find<QPushButton>("cmdExport");
        QCOMPARE(button->parentWidget(), &screen);
        QCOMPARE(button->text(), QStringLiteral("Export…"));
        QVERIFY(screen.rect().contains(button->geometry()));
        for (QWidget* w : screen.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w == button || w->isWindow()) continue;
            QVERIFY2(!w->geometry().intersects(button->geometry()), qPrintable(w->objectName()));
        }
    }
};

QTEST_MAIN(TestNodeExport)
#include "test_node_export.moc"
