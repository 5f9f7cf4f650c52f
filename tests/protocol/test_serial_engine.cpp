// The transport on virtual time: waits, the reply collection and its bounds,
// echo removal, the counter rule, the echo probe and shut-down.
#include "engine_rig.h"

#include <QtTest>

using namespace gs;
using gs::sim::LineFault;
using gs::sim::MeterConfig;
using gs::sim::MeterProtocol;

namespace {
// Opens the rig's port as identification would, for a protocol.
void openFor(test::EngineRig& rig, int protocol, int baudIndex = 5)
{
    rig.useProtocol(protocol);
    rig.setup.Write(SetupField::RateIndex, qint16(baudIndex));
    QVERIFY(rig.eng.OpenPort());
}
}  // namespace

class TestSerialEngine : public QObject {
    Q_OBJECT
private slots:
    void delayZeroDoesNotYield()
    {
        test::EngineRig rig;
        rig.eng.DelayMs(0);
        QCOMPARE(rig.clock.Yields(), qint64(0));
        rig.eng.DelayMs(25);
        QCOMPARE(rig.clock.NowMs(), qint64(25));
    }

    // A wait in seconds lasts its nominal time on the millisecond clock.
    void waitSecondsLastsItsTime()
    {
        test::EngineRig rig;
        rig.clock.SetStepMs(1);
        rig.eng.WaitSeconds(1);
        QCOMPARE(rig.clock.NowMs(), qint64(1000));
        rig.eng.WaitSeconds(0.5);
        QCOMPARE(rig.clock.NowMs(), qint64(1500));
    }

    // Port settings text and character time for each protocol and rate.
    void portSettings_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("baudIndex");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("charTime");
        QTest::newRow("custom ignores parity") << 0 << 1 << 1 << 0 << 5 << "9600,n,8,1" << 1;
        QTest::newRow("custom 300") << 0 << 0 << 1 << 0 << 0 << "300,n,8,1" << 33;
        QTest::newRow("rtu none") << 1 << 0 << 1 << 0 << 5 << "9600,n,8,2" << 1;
        QTest::newRow("rtu 300") << 1 << 0 << 1 << 0 << 0 << "300,n,8,2" << 37;
        QTest::newRow("rtu odd 38400") << 1 << 1 << 1 << 0 << 7 << "38400,o,8,1" << 0;
        QTest::newRow("ascii even") << 2 << 2 << 1 << 0 << 6 << "19200,e,7,1" << 1;
        QTest::newRow("type 4 one and a half") << 1 << 2 << 4 << 2 << 5 << "9600,e,8,1.5" << 1;
        QTest::newRow("type 4 two") << 1 << 1 << 4 << 1 << 5 << "9600,o,8,2" << 1;
        QTest::newRow("type 4 one") << 1 << 0 << 4 << 0 << 5 << "9600,n,8,1" << 1;
    }
    void portSettings()
    {
        QFETCH(int, protocol);
        QFETCH(int, parity);
        QFETCH(int, deviceType);
        QFETCH(int, stopBits);
        QFETCH(int, baudIndex);
        test::EngineRig rig;
        rig.useProtocol(protocol, parity);
        rig.setup.DeviceType = qint16(deviceType);
        rig.setup.Write(SetupField::StopBitsOption, qint16(stopBits));
        rig.setup.Write(SetupField::RateIndex, qint16(baudIndex));
        QVERIFY(rig.eng.OpenPort());
        QTEST(rig.port.OpenedSettings().Text(), "settings");
        QTEST(int(rig.engine.CharTimeMs), "charTime");
        QVERIFY(rig.port.Rts());
        QVERIFY(rig.port.Dtr());
    }

    // No reply: 10 after 1000 ms, and RTS stays on.
    void noReply()
    {
        test::EngineRig rig;
        openFor(rig, 1);
        rig.engine.ReplyText = "older";
        const qint64 start = rig.clock.NowMs();
        rig.eng.ReceiveReply();
        QCOMPARE(rig.engine.CommResult, qint16(10));
        QVERIFY(rig.clock.NowMs() - start >= 1000 && rig.clock.NowMs() - start <= 1002);
        QVERIFY(rig.port.Rts());
        QCOMPARE(rig.engine.ReplyText, QByteArray("older"));
    }

    // Gaps shorter than the silence limit are collected whole; a longer gap
    // ends the reply and the rest waits for the next flush.
    void silenceLimit_data()
    {
        QTest::addColumn<int>("baudIndex");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("left");
        // 9600 baud RTU: limit 550 + 10 x 1 = 560 ms.
        QTest::newRow("9600 gap 559") << 5 << 559 << QByteArray("AB12\r") << QByteArray();
        QTest::newRow("9600 gap 575") << 5 << 575 << QByteArray() << QByteArray("12\r");
        // 300 baud RTU: limit 550 + 10 x 37 = 920 ms.
        QTest::newRow("300 gap 900") << 0 << 900 << QByteArray("AB12\r") << QByteArray();
        QTest::newRow("300 gap 940") << 0 << 940 << QByteArray() << QByteArray("12\r");
        // 38400 and above: 550 ms.
        QTest::newRow("38400 gap 545") << 7 << 545 << QByteArray("AB12\r") << QByteArray();
        QTest::newRow("38400 gap 560") << 7 << 560 << QByteArray() << QByteArray("12\r");
    }
    void silenceLimit()
    {
        QFETCH(int, baudIndex);
        QFETCH(int, gapMs);
        test::EngineRig rig;
        openFor(rig, 1, baudIndex);
        rig.engine.ModbusFraming = 0;  // judge the text as Custom ASCII
        rig.engine.RequestFrame = "*0X16D\r";
        const qint64 t = rig.clock.NowMs();
        rig.port.Inject(t + 20, "AB");
        rig.port.Inject(t + 20 + gapMs, "12\r");
        rig.eng.ReceiveReply();
        QFETCH(QByteArray, reply);
        if (reply.isEmpty()) {
            QCOMPARE(rig.engine.CommResult, qint16(12));  // "AB" alone has no CR
        } else {
            QCOMPARE(rig.engine.CommResult, qint16(0));
            QCOMPARE(rig.engine.ReplyText, QByteArray("AB12"));
        }
        rig.eng.DelayMs(2000);
        QTEST(rig.port.Input(), "left");
    }

    // A line that never goes quiet ends the collection with 13 within the
    // bound, whatever the silence limit.
    void lineNeverQuiet()
    {
        test::EngineRig rig;
        MeterConfig m;
        m.fault = LineFault::Continuous;
        rig.meter.Configure(m);
        openFor(rig, 0);
        rig.engine.ModbusFraming = 0;
        rig.engine.RequestFrame = "*0J232";
        rig.eng.SendRequest();
        const qint64 start = rig.clock.NowMs();
        rig.eng.ReceiveReply();
        QCOMPARE(rig.engine.CommResult, qint16(13));
        QVERIFY2(rig.clock.NowMs() - start <= SerialEngine::kCollectLimitMs + 50,
                 qPrintable(QString::number(rig.clock.NowMs() - start)));
        QVERIFY(!rig.port.Rts());
    }

    // A burst of noise longer than any reply ends on the byte bound.
    void byteBound()
    {
        test::EngineRig rig;
        openFor(rig, 1);
        rig.port.Inject(rig.clock.NowMs() + 5, QByteArray(400, '\x55'));
        rig.eng.ReceiveReply();
        QCOMPARE(rig.engine.CommResult, qint16(13));
    }

    // Echo removal: the echo includes the CR and, above revision 45, the "Z".
    void echo_data()
    {
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QByteArray>("echoed");
        QTest::addColumn<int>("result");
        QTest::newRow("revision 45") << "45" << QByteArray("*1X16D\r") << 0;
        QTest::newRow("revision 46") << "46" << QByteArray("*1X16D\rZ") << 0;
        QTest::newRow("revision 46 echo without Z") << "46" << QByteArray("*1X16D\r") << 11;
        QTest::newRow("no echo") << "46" << QByteArray() << 11;
    }
    void echo()
    {
        QFETCH(QString, revision);
        QFETCH(QByteArray, echoed);
        test::EngineRig rig;
        openFor(rig, 0);
        rig.engine.ReceiveOn = 1;
        rig.setup.MeterRevision = revision;
        rig.engine.ModbusFraming = 0;
        rig.engine.RequestFrame = "*1X16D";
        rig.eng.SendRequest();
        rig.port.Inject(rig.clock.NowMs() + 8, echoed + "4403\r");
        rig.eng.ReceiveReply();
        QTEST(int(rig.engine.CommResult), "result");
        if (rig.engine.CommResult == 0) QCOMPARE(rig.engine.ReplyText, QByteArray("4403"));
    }

    // Counters below revision 68 accept a reply without terminator; an empty
    // one, or none at all, is 14.
    void counterRule_data()
    {
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<int>("halfDuplex");
        QTest::addColumn<QByteArray>("arrives");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("old counter, no CR") << 3 << "60" << 0 << QByteArray("1234") << 0 << QByteArray("1234");
        QTest::newRow("old counter half duplex") << 7 << "60" << 1 << QByteArray("1234") << 0 << QByteArray("123");
        QTest::newRow("counter 68, no CR") << 3 << "68" << 0 << QByteArray("1234") << 14 << QByteArray();
        QTest::newRow("old counter, silent") << 3 << "60" << 0 << QByteArray() << 14 << QByteArray();
        QTest::newRow("panel meter, no CR") << 1 << "60" << 0 << QByteArray("1234") << 12 << QByteArray();
        QTest::newRow("panel meter, silent") << 1 << "60" << 0 << QByteArray() << 10 << QByteArray("older");
    }
    void counterRule()
    {
        QFETCH(int, deviceType);
        QFETCH(QString, revision);
        QFETCH(int, halfDuplex);
        QFETCH(QByteArray, arrives);
        test::EngineRig rig;
        openFor(rig, 0);
        rig.setup.DeviceType = qint16(deviceType);
        rig.setup.MeterRevision = revision;
        rig.setup.HalfDuplex = qint16(halfDuplex);
        rig.engine.ModbusFraming = 0;
        rig.engine.RequestFrame = "*1X16D\r";
        rig.engine.ReplyText = "older";
        if (!arrives.isEmpty()) rig.port.Inject(rig.clock.NowMs() + 5, arrives);
        rig.eng.ReceiveReply();
        QTEST(int(rig.engine.CommResult), "result");
        QTEST(rig.engine.ReplyText, "text");
    }

    // The echo probe: open at 9600,n,8,1, "EEEE", anything read back is echo.
    void echoProbe_data()
    {
        QTest::addColumn<bool>("adapterEchoes");
        QTest::newRow("echoing adapter") << true;
        QTest::newRow("quiet adapter") << false;
    }
    void echoProbe()
    {
        QFETCH(bool, adapterEchoes);
        test::EngineRig rig;
        rig.port.SetEcho(adapterEchoes);
        rig.setup.Write(SetupField::RateIndex, 0);  // the probe runs at 9600 whatever the rate
        rig.eng.GetReceiveOnFlag();
        QCOMPARE(rig.engine.CommResult, qint16(0));
        QCOMPARE(rig.engine.ReceiveOn, qint16(adapterEchoes ? 1 : 0));
        QVERIFY(rig.port.PortOpen());
        QCOMPARE(rig.port.OpenedSettings().Text(), QString("9600,n,8,1"));
        QCOMPARE(rig.port.Writes().size(), 1);
        QCOMPARE(rig.port.Writes()[0].bytes, QByteArray("EEEE"));
        QCOMPARE(rig.clock.NowMs(), qint64(100));
    }

    void echoProbeOnMissingPort()
    {
        test::EngineRig rig;
        rig.port.SetPresentPorts({1});
        rig.eng.GetReceiveOnFlag();
        QCOMPARE(rig.engine.CommResult, qint16(4));
        QVERIFY(rig.eng.PortFailureReason().contains("COM3"));
    }

    // Shut-down: a closed port closes nothing and takes 200 ms; an open one
    // drains, waits and closes.
    void shutdown()
    {
        test::EngineRig rig;
        rig.eng.ShutdownComm();
        QCOMPARE(rig.clock.NowMs(), qint64(200));
        openFor(rig, 1, 0);  // 300 baud: the write takes a while
        rig.port.Output(QByteArray(30, 'x'));
        const qint64 start = rig.clock.NowMs();
        rig.eng.ShutdownComm();
        QVERIFY(!rig.port.PortOpen());
        QVERIFY(rig.clock.NowMs() - start >= 1100 + 200);  // 30 chars at 300 baud, then 200 ms
    }

    // The input flush of BuildRequestFrame keeps stale characters out of the
    // coming reply.
    void flushBeforeRequest()
    {
        test::EngineRig rig;
        openFor(rig, 1);
        rig.port.Inject(rig.clock.NowMs(), "stale");
        rig.engine.RequestHex = "FF0300650002";
        rig.eng.BuildRequestFrame();
        QCOMPARE(rig.engine.ReplyText, QByteArray("stale"));
        QCOMPARE(rig.port.InBufferCount(), 0);
    }

    // Display test commands go out as Custom ASCII text, unanswered.
    void displayTest()
    {
        test::EngineRig rig;
        rig.meter.Configure([] {
            MeterConfig m;
            m.protocol = MeterProtocol::CustomAscii;
            return m;
        }());
        openFor(rig, 0);
        rig.engine.ModbusFraming = 0;
        rig.setup.AsciiAddressChar = "1";
        rig.setup.MeterRevision = "68";
        rig.eng.SendDisplayTest(true);
        QVERIFY(rig.meter.Observed().displayTest);
        QCOMPARE(rig.port.Writes().last().bytes, QByteArray("*1I0\rZ"));
        rig.eng.SendDisplayTest(false);
        QVERIFY(!rig.meter.Observed().displayTest);
    }

    // Tracing sees every frame in both directions.
    void trace()
    {
        test::EngineRig rig;
        rig.meter.Configure(MeterConfig{});
        QList<QPair<bool, QByteArray>> frames;
        rig.eng.SetTrace([&](bool sent, const QByteArray& bytes, qint64) { frames.append({sent, bytes}); });
        openFor(rig, 1);
        rig.engine.ModbusFraming = 1;
        rig.engine.RequestHex = "FF0300650002";
        QVERIFY(rig.eng.Exchange());
        QCOMPARE(rig.engine.CommResult, qint16(0));
        QCOMPARE(frames.size(), 2);
        QVERIFY(frames[0].first && !frames[1].first);
        QVERIFY(frames[1].second.startsWith(QByteArray::fromHex("FF030400010044")));
    }
};

QTEST_GUILESS_MAIN(TestSerialEngine)
#include "test_serial_engine.moc"
