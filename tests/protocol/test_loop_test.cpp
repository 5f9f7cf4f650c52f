// The port doctor's loop-back test on the simulated port and virtual time: a
// line that echoes, a silent one, one that returns other bytes, and a port
// that cannot be opened or fails during the test.
#include "meter_sim/simulated_meter.h"
#include "meter_sim/simulated_port.h"
#include "meter_sim/virtual_clock.h"
#include "protocol/port_doctor.h"

#include <QtTest>

using namespace gs;

class TestLoopTest : public QObject {
    Q_OBJECT
private slots:
    void answers_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QByteArray>("noise");
        QTest::addColumn<int>("openFailure");
        QTest::addColumn<bool>("failWrite");
        QTest::addColumn<QString>("expected");
        const int none = int(PortFailure::Kind::None);
        QTest::newRow("echo") << true << QByteArray() << none << false
                              << "echoes what is sent (echoing adapter or loop-back plug)";
        QTest::newRow("silent") << false << QByteArray() << none << false
                                << "nothing comes back (no echo, no loop-back plug)";
        QTest::newRow("other bytes") << false << QByteArray("\x15\x80\x7f", 3) << none << false
                                     << "returns other bytes (3 bytes)";
        QTest::newRow("in use") << true << QByteArray() << int(PortFailure::Kind::InUse) << false
                                << "cannot be opened: COM0 (sim:COM0): the port is in use by another program.";
        QTest::newRow("write fails") << true << QByteArray() << none << true
                                     << "the port failed during the test: COM0 (sim:COM0): the port failed "
                                        "while in use.";
    }
    void answers()
    {
        QFETCH(bool, echo);
        QFETCH(QByteArray, noise);
        QFETCH(int, openFailure);
        QFETCH(bool, failWrite);
        QFETCH(QString, expected);

        sim::VirtualClock clock;
        sim::SimulatedMeter meter;  // a meter does not take the plain-text line for a request
        sim::SimulatedPort port(clock, meter);
        port.SetEcho(echo);
        port.FailOpenWith(PortFailure::Kind(openFailure));
        if (failWrite) port.FailWriteAfter(1);
        bool injected = noise.isEmpty();
        clock.OnYield([&] {
            if (!injected && port.PortOpen()) port.Inject(clock.NowMs() + 20, noise);
            injected = true;
        });

        QCOMPARE(PortDoctor::LoopTest(port, clock), expected);
        QVERIFY(!port.PortOpen());
        // Bounded by its wait, on virtual time.
        QVERIFY2(clock.NowMs() <= 301, qPrintable(QString::number(clock.NowMs())));
        if (openFailure != int(PortFailure::Kind::None)) {
            QCOMPARE(port.Writes().size(), 0);
            return;
        }
        QCOMPARE(port.OpenedSettings().Text(), LineFormat{}.Text());
        QCOMPARE(port.OpenedSettings().baud, 9600);
        if (failWrite) return;
        QCOMPARE(port.Writes().size(), 1);
        QCOMPARE(port.Writes()[0].bytes, QByteArray("gaugeset loop test 0123456789\r\n"));
        // A silent line is waited for the whole 300 ms, an echo only until it is back.
        if (echo)
            QVERIFY(clock.NowMs() < 100);
        else
            QVERIFY(clock.NowMs() >= 300);
    }
};

QTEST_GUILESS_MAIN(TestLoopTest)
#include "test_loop_test.moc"
