// Wine's dosdevices links as a source of COM numbers (after ComPorts.txt,
// before the automatic numbering), and the hand-off port a device program
// started through Wine will open.
#include "common/files.h"
#include "protocol/hand_off_port.h"
#include "protocol/port_map.h"

#include <QtTest>

using namespace gs;

namespace {
void link(const QString& prefix, const QString& name, const QString& target)
{
    QVERIFY(QDir().mkpath(QDir(prefix).filePath("dosdevices")));
    QVERIFY(QFile::link(target, QDir(prefix).filePath("dosdevices/" + name)));
}
}  // namespace

class TestWinePorts : public QObject {
    Q_OBJECT
private slots:
    void wineLinksKeepTheirNumbers()
    {
        QTemporaryDir folder, dev, prefix;
        for (const char* n : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyS0", "ttyS1"}) test::writeFile(dev.filePath(n), {});
        test::writeFile(folder.filePath("ComPorts.txt"), "COM2=" + dev.filePath("ttyUSB2").toUtf8() + "\n");
        link(prefix.path(), "com5", "/dev/ttyUSB1");  // set in Wine: kept
        link(prefix.path(), "com2", "/dev/ttyUSB0");  // the file has COM2
        link(prefix.path(), "com7", "/dev/ttyUSB2");  // the file names that device
        link(prefix.path(), "com1", "/dev/ttyS0");    // Wine's own default
        link(prefix.path(), "com9", "/dev/ttyUSB7");  // no such device
        link(prefix.path(), "com3", "/dev/ttyS1");    // not the default pattern: kept
        test::writeFile(prefix.filePath("dosdevices/com4"), "not a link");
        link(prefix.path(), "c:", "../drive_c");

        const PortMap map = PortMap::Load(folder.path(), dev.path(), prefix.path());
        QCOMPARE(map.DeviceFor(2), dev.filePath("ttyUSB2"));
        QCOMPARE(map.DeviceFor(5), dev.filePath("ttyUSB1"));
        QCOMPARE(map.DeviceFor(3), dev.filePath("ttyS1"));
        QCOMPARE(map.DeviceFor(7), QString());
        QCOMPARE(map.DeviceFor(9), QString());
        // The automatic numbering fills the free numbers with the rest.
        QCOMPARE(map.DeviceFor(1), dev.filePath("ttyUSB0"));
        QCOMPARE(map.DeviceFor(4), dev.filePath("ttyS0"));
        QCOMPARE(map.Entries().size(), 5);
        for (const PortMap::Entry& e : map.Entries()) {
            const PortMap::Source expected = e.number == 2                    ? PortMap::Source::File
                                             : e.number == 5 || e.number == 3 ? PortMap::Source::Wine
                                                                              : PortMap::Source::Automatic;
            QCOMPARE(e.source, expected);
        }
    }

    void handOffPort()
    {
        QTemporaryDir folder, dev, prefix;
        test::writeFile(dev.filePath("ttyUSB0"), {});
        test::writeFile(dev.filePath("ttyUSB1"), {});
        // No hand-off file: no port.
        QCOMPARE(HandOffPortFor(folder.path(), dev.path(), prefix.path()).Number, qint16(0));
        // COM 2 in positions 3-4 of the setup string.
        test::writeFile(folder.filePath("Settings.SSS"),
                        "150200010010000000000000000\r\n01F6000000000000F6CB00000000\r\n");
        const HandOffPort port = HandOffPortFor(folder.path(), dev.path(), prefix.path());
        QCOMPARE(port.Number, qint16(2));
        QCOMPARE(port.Device, dev.filePath("ttyUSB1"));
        // After the link is pointed there, the map reads it back unchanged.
        QCOMPARE(PointComLink(prefix.path(), port.Number, port.Device).kind, ComLinkChange::Kind::Created);
        QCOMPARE(HandOffPortFor(folder.path(), dev.path(), prefix.path()).Device, dev.filePath("ttyUSB1"));
    }
};

QTEST_GUILESS_MAIN(TestWinePorts)
#include "test_wine_ports.moc"
