// The operator's two everyday paths through the whole program, by clicks,
// offscreen, in a working folder of its own:
//   serial: communications setup -> RS-232 -> establish (a simulated meter on
//           a pseudo-terminal, mapped to Com 1) -> the green line -> Main Menu
//           starts the device program and the program ends;
//   none:   communications setup -> None -> instrument selection -> Continue
//           starts the device program; Quit closes only the selection screen.
#include "selection_model/fakes.h"
#include "ui/comm_setup/frm_comm.h"
#include "ui/establish/frm_ec.h"
#include "ui/navigator/screens.h"
#include "ui/selection/frm_app.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace gs;
using namespace gs::ui;

class TestProgramPaths : public QObject {
    Q_OBJECT

    struct Program {
        QTemporaryDir dir;
        AppShell shell;
        std::unique_ptr<Screens> screens;
        QList<int> exits;
        QStringList shown;
        Program()
        {
            for (const char* name : {"PANELA.exe", "PANELB.exe"}) gs::test::installStandIn(dir.path(), name);
            qputenv("GS_STAND_IN_RECORD", record().toLocal8Bit());
        }
        void start()
        {
            shell = RunStartup(dir.path());
            screens = std::make_unique<Screens>(shell);
            screens->setExitHandler([this](int status) { exits << status; });
            QObject::connect(screens.get(), &Screens::navigated, [this](const QString& s) { shown << s; });
            screens->showComm();
        }
        QString record() const { return dir.filePath("record.log"); }
    };

    static void click(QWidget* parent, const char* name)
    {
        QWidget* c = parent->findChild<QWidget*>(name);
        QVERIFY2(c, name);
        const QPoint at = qobject_cast<QRadioButton*>(c) ? QPoint(8, c->height() / 2) : c->rect().center();
        QTest::mouseClick(c, Qt::LeftButton, {}, at);
    }

private slots:
    void serialPath()
    {
        // The demonstration's own set-up (./run --simulate): the working
        // folder with the stand-ins and the meter simulator mapped to Com 1.
        Program p;
        QProcess prepare;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GS_BUILD_DIR", qEnvironmentVariable("GS_BINARY_DIR"));
        env.insert("GS_SIMULATE_DIR", p.dir.path());
        prepare.setProcessEnvironment(env);
        prepare.start(qEnvironmentVariable("GS_SOURCE_DIR") + "/scripts/simulate.sh", {"--prepare"});
        QVERIFY(prepare.waitForFinished(20000));
        QCOMPARE(prepare.exitCode(), 0);
        const QString printed = QString::fromLocal8Bit(prepare.readAllStandardOutput());
        const auto pidOf = [&](const QString& key) {
            return printed.section(key + "=", 1).section('\n', 0, 0).trimmed().toLongLong();
        };
        const qint64 meterPid = pidOf("meter_pid");
        const qint64 busPid = pidOf("bus_pid");
        QVERIFY(meterPid > 0);
        auto endMeter = qScopeGuard([meterPid, busPid] {
            ::kill(pid_t(meterPid), SIGTERM);
            if (busPid > 0) ::kill(pid_t(busPid), SIGTERM);
        });
        // Com 1 is the single meter (Com 2 the line of three).
        QString path;
        for (const QByteArray& line : gs::test::readFile(p.dir.filePath("ComPorts.txt")).split('\n'))
            if (line.startsWith("COM1=")) path = QString::fromLocal8Bit(line.mid(5)).trimmed();
        QVERIFY2(path.startsWith("/"), qPrintable(path));

        p.start();
        frmComm* comm = p.screens->comm();
        QTest::mouseClick(comm->cmd232, Qt::LeftButton);
        auto* ec = p.screens->establish();
        QVERIFY(ec && ec->isVisible());
        QCOMPARE(ec->PortDeviceText(1), path);
        click(ec, "optECC1");
        click(ec, "optECB5");
        click(ec, "cmdEstablish");
        QCOMPARE(ec->findChild<QLabel*>("Label1")->text(),
                 QString(" Communication Established on Com  1, Baud = 9600, Custom ASCII Address = 1, Parity = None"));
        const QByteArray saved = gs::test::readFile(p.dir.filePath("Settings.SSS"));
        QVERIFY(saved.startsWith("1501"));

        click(ec, "cmdMMenuSC");
        const QStringList lines = gs::test::waitForStandInRecord(p.record());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("program=PANELB.exe\tfolder=" + QFileInfo(p.dir.path()).canonicalFilePath() +
                                          "\tsettings=" + saved.split('\r').first()),
                 qPrintable(lines.first()));
        // Revision 68 is the newer panel-meter series. Both screens are gone
        // and, with none left, the program ends.
        QCOMPARE(p.exits, QList<int>{0});
        QTRY_VERIFY(!p.screens->establish());
    }

    void nonePath()
    {
        Program p;
        p.start();
        frmComm* comm = p.screens->comm();
        QTest::mouseClick(comm->cmdNone, Qt::LeftButton);
        auto* app = p.screens->selection();
        QVERIFY(app && app->isVisible());
        QCOMPARE(p.shown.last(), QString("frmApp"));
        click(app, "cmdContin");
        const QStringList lines = gs::test::waitForStandInRecord(p.record());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith("program=PANELA.exe\t"));
        QVERIFY(lines.first().endsWith("settings=150100010000000001100000000|01F6000000000000F6CB00000000"));

        click(app, "cmdQuit");
        QCOMPARE(p.screens->QuitRequested, 1);
        QVERIFY(comm->isVisible());
        QVERIFY(p.exits.isEmpty());
    }
};

QTEST_MAIN(TestProgramPaths)
#include "test_program_paths.moc"
