// The establish screen on a real pseudo-terminal with the meter simulator at
// the other end, in real time: the attempt succeeds, and the event loop keeps
// turning while it runs (no stall over 16 ms, one frame at 60 Hz).
#include "app/clock.h"
#include "protocol/qt_serial_control.h"
#include "selection_model/fakes.h"
#include "ui/establish/frm_ec.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using namespace gs;

class TestEstablishPty : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QTemporaryDir m_devRoot;  // no other serial devices: only ComPorts.txt maps
    QProcess m_meter;

    struct Screen {
        AppShell shell;
        SetupState setup;
        EngineState engineState;
        gs::test::RecordingSink sink;
        std::unique_ptr<QtSerialControl> port;
        std::unique_ptr<SerialEngine> engine;
        QPointer<ui::frmEC> screen;
    };

    std::unique_ptr<Screen> open()
    {
        auto s = std::make_unique<Screen>();
        s->shell.Folder = m_dir.path();
        s->shell.Tables = SharedTables::Build();
        // Modbus RTU, no parity, two stop bits, Com 1 at 9600.
        s->setup.SetupString = "150110000001000000000000010";
        s->setup.SetupString[18] = '1';
        s->setup.SetupLine2 = QString::fromLatin1(kDefaultSetupLine2);
        s->setup.MeterRevision = "0";
        s->port = std::make_unique<QtSerialControl>(m_dir.path(), m_devRoot.path());
        s->engine =
            std::make_unique<SerialEngine>(s->engineState, s->setup, s->shell.Tables, SystemClock(), *s->port, s->sink);
        ui::EstablishContext ctx{s->shell, s->setup, *s->engine,      SystemProgramLauncher(),
                                 s->sink,  {},       m_devRoot.path()};
        s->screen = new ui::frmEC(ctx);
        s->screen->ShowScreen();
        return s;
    }

    static void click(QWidget* screen, const char* name)
    {
        QWidget* c = screen->findChild<QWidget*>(name);
        QVERIFY(c);
        const QPoint at = qobject_cast<QRadioButton*>(c) ? QPoint(8, c->height() / 2) : c->rect().center();
        QTest::mouseClick(c, Qt::LeftButton, {}, at);
    }

private slots:
    void initTestCase()
    {
        m_meter.setProgram(qEnvironmentVariable("GS_BINARY_DIR") + "/meter_sim");
        m_meter.setArguments({"--protocol", "modbus-rtu", "--type", "1", "--revision", "46"});
        m_meter.start();
        QVERIFY(m_meter.waitForStarted(5000));
        QByteArray path;
        for (int i = 0; i < 100 && !path.contains('\n'); ++i) {
            m_meter.waitForReadyRead(50);
            path += m_meter.readAllStandardOutput();
        }
        path = path.trimmed().split('\n').value(0);
        QVERIFY2(path.startsWith("/"), path.constData());
        gs::test::writeFile(m_dir.filePath("ComPorts.txt"), "COM1=" + path + "\n");
    }

    void cleanupTestCase()
    {
        m_meter.terminate();
        if (!m_meter.waitForFinished(3000)) m_meter.kill();
        m_meter.waitForFinished(3000);
    }

    void attemptKeepsTheEventLoopTurning()
    {
        auto s = open();
        QVERIFY(s->screen->PortDeviceText(1).startsWith("/dev/"));

        // A timer that fires as often as it can: the gap between two of its
        // turns is the longest the screen went without handling events.
        QElapsedTimer sinceLast;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceLast.restart()); });
        auto measure = [&](const std::function<void()>& work) {
            longest = 0;
            sinceLast.start();
            ticker.start();
            work();
            ticker.stop();
            return longest;
        };

        // The bound is one frame at 60 Hz: 16 ms. The machine may be shared
        // with other work that takes the processor away for longer than that,
        // and then an idle event loop stalls too (and a busy one, which the
        // scheduler favours less, somewhat more). So each run also measures
        // an idle loop for as long as an attempt lasts; when that loop shows
        // the machine is busy (over 8 ms), the bound becomes 16 ms plus twice
        // the idle loop's stall. A wait that blocks the event loop (a blocking
        // read or sleep of the exchange's length) stalls by hundreds of
        // milliseconds and fails either bound. The best of three runs counts.
        qint64 bestExcess = std::numeric_limits<qint64>::max();
#ifdef __SANITIZE_ADDRESS__
        const int runs = 1;
#else
        const int runs = 3;
#endif
        for (int run = 0; run < runs && bestExcess > 16; ++run) {
            click(s->screen, "optECB4");
            click(s->screen, "optECB5");  // back to 9600: a fresh attempt
            const qint64 idle = measure([] { QTest::qWait(5300); });
            QElapsedTimer took;
            took.start();
            const qint64 attempt = measure([&] { click(s->screen, "cmdEstablish"); });
            QCOMPARE(
                s->screen->findChild<QLabel*>("Label1")->text(),
                QString(" Communication Established on Com  1, Baud = 9600, MODBUS RTU Address =  1, Parity = None"));
            QVERIFY(took.elapsed() > 500);  // a real exchange took place
            qInfo("run %d: attempt %lld ms, longest event-loop gap %lld ms (idle loop: %lld ms)", run + 1,
                  took.elapsed(), attempt, idle);
            const qint64 allowance = idle > 8 ? 2 * idle : 0;
            bestExcess = std::min(bestExcess, attempt - allowance);
        }
#ifndef __SANITIZE_ADDRESS__
        QVERIFY2(bestExcess <= 16, qPrintable(QString("event loop stalled for %1 ms").arg(bestExcess)));
#else
        // Under the sanitizers every step runs several times slower: the
        // attempt is checked, the figure only reported.
        qInfo("sanitizer build: longest stall beyond the idle loop %lld ms (not checked)", bestExcess);
#endif
        QVERIFY(s->screen->findChild<QWidget*>("cmdDisplayTest")->isVisible());  // revision 46
        s->engine->ShutdownComm();
        delete s->screen;
    }

    void unmappedPortSaysWhy()
    {
        auto s = open();
        QCOMPARE(s->screen->PortDeviceText(9), QString("not mapped"));
        click(s->screen, "optECC9");
        click(s->screen, "cmdEstablish");
        auto* status = s->screen->findChild<QLabel*>("Label1");
        QCOMPARE(status->text(), QString(" Com 9 not configured as a valid Serial Port."));
        QVERIFY(!status->toolTip().isEmpty());
        delete s->screen;
    }
};

QTEST_MAIN(TestEstablishPty)
#include "test_establish_pty.moc"
