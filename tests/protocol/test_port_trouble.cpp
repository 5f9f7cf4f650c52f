// What the establish screen and `gaugeset establish` say about the port of
// an attempt, on a machine in a folder: the COM numbers' devices and known
// troubles, and the lines after an attempt.
#include "common/fake_machine.h"
#include "protocol/port_trouble.h"

#include <QDir>
#include <QtTest>

using namespace gs;
using gs::test::FakeTree;

namespace {

const QString kNoUart = QStringLiteral("Com 2 (/dev/ttyS1) has no UART behind it");

// ttyS0 has a UART (Com 1), ttyS1 is only a name (Com 2); nothing is Com 3.
struct Machine {
    Machine()
    {
        tree.builtIn("ttyS0", 4);
        tree.builtIn("ttyS1", 0);
    }
    QString folder() const { return tree.folder.path(); }
    QString devRoot() const { return tree.at("/dev"); }
    FakeTree tree;
};

EstablishReport failed(const QString& reason = {}, bool portFault = false)
{
    EstablishReport r;
    r.Ran = true;
    r.PortFault = portFault;
    r.PortFailureReason = reason;
    return r;
}

}  // namespace

Q_DECLARE_METATYPE(gs::EstablishReport)

class TestPortTrouble : public QObject {
    Q_OBJECT
private slots:
    void comPortNotes()
    {
        Machine m;
        const QList<ComPortNote> notes = ComPortNotes(m.folder(), m.devRoot(), 3);
        QCOMPARE(notes.size(), 3);
        QCOMPARE(notes[0].Device, m.devRoot() + "/ttyS0");
        QCOMPARE(notes[0].Problem, QString());
        QCOMPARE(notes[1].Device, m.devRoot() + "/ttyS1");
        QCOMPARE(notes[1].Problem, kNoUart);
        QCOMPARE(notes[2].Device, QString());
        QCOMPARE(notes[2].Problem, QString());
    }

    void attemptPortNotes_data()
    {
        QTest::addColumn<EstablishReport>("report");
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("lines");  // "%folder" stands for the working folder

        EstablishReport ok = failed();
        ok.Success = true;
        QTest::newRow("success on a port with a trouble: nothing") << ok << 2 << QStringList{};
        QTest::newRow("failure on a sound port: nothing") << failed() << 1 << QStringList{};
        QTest::newRow("failure on a port with a trouble: the trouble") << failed() << 2 << QStringList{kNoUart};
        QTest::newRow("the port's reason, then the trouble")
            << failed("Com 2 (/dev/ttyS1): the port failed while in use.", true) << 2
            << QStringList{"Com 2 (/dev/ttyS1): the port failed while in use.", kNoUart};
        QTest::newRow("a reason with the same finding: said once")
            << failed("Com 2: /dev/ttyS1 has no UART behind it.", true) << 2
            << QStringList{"Com 2: /dev/ttyS1 has no UART behind it."};
        QTest::newRow("a port fault without a device or reason: where to name one")
            << failed({}, true) << 3
            << QStringList{"No device stands for Com 3: name one in %folder/ComPorts.txt (a line COM3=/dev/...)."};
        QTest::newRow("a failure without a device and no port fault: nothing") << failed() << 3 << QStringList{};
    }
    void attemptPortNotes()
    {
        QFETCH(EstablishReport, report);
        QFETCH(int, port);
        QFETCH(QStringList, lines);
        Machine m;
        lines.replaceInStrings("%folder", QDir::toNativeSeparators(m.folder()));
        QCOMPARE(AttemptPortNotes(report, qint16(port), m.folder(), m.devRoot()), lines);
    }

    // Devices elsewhere than in a folder named dev: the doctor has no
    // machine to read, the port's own reason stays.
    void noDoctorOutsideADevFolder()
    {
        Machine m;
        QVERIFY(QFile::rename(m.devRoot(), m.tree.at("/devices-here")));
        const QString devRoot = m.tree.at("/devices-here");
        QCOMPARE(ComPortNotes(m.folder(), devRoot, 2)[1].Problem, QString());
        QCOMPARE(AttemptPortNotes(failed("why", true), 2, m.folder(), devRoot), QStringList{"why"});
    }
};

QTEST_GUILESS_MAIN(TestPortTrouble)
#include "test_port_trouble.moc"
