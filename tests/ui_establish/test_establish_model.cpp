// The establish screen's state rules without a window: rate sets and
// captions, port and other-port entry, status reset, and the buttons around
// an attempt, a display test and Main Menu.
#include "setup/establish_model.h"

#include <QtTest>

using namespace gs;

// Each test drives EstablishModel only through its form events and click handlers, then reads the
// results back from the model's control states and from the SetupState it was built on.
class TestEstablishModel : public QObject {
    Q_OBJECT

    struct Fixture {
        // Members are initialized in declaration order, so setup and tables exist before model is
        // built from them; the tests expect the model's choices to show up in this setup object.
        SetupState setup;
        SharedTables tables = SharedTables::Build();
        EstablishModel model;
        // brand and service default to 0; privateLabelCaption passes brand 8 and
        // serviceModeAddsThe38400Option passes service 1.
        explicit Fixture(const QString& line, qint16 brand = 0, qint16 service = 0)
            : setup(makeSetup(line)), model(setup, tables, brand, service)
        {
            // Load, then Activate, as when the form is shown; every test reads state only after
            // both have run.
            model.Form_Load();
            model.Form_Activate();
        }
        // Builds the state with nothing but the setup string, so the member initializer can hand
        // it to setup before model is constructed.
        static SetupState makeSetup(const QString& line)
        {
            SetupState s;
            s.SetupString = line;
            return s;
        }
    };

private slots:
    // Each row gives a setup string, the ten expected rate captions and how many of them, counted
    // from the first, are visible; the device-choice row differs from the standard string in its
    // first character and at position 18.
    void rateSets_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<int>("visible");
        QTest::newRow("standard") << "150100010010000000000000000"
                                  << QStringList{"300",  "600",   "1200",  "2400",  "4800",
                                                 "9600", "19200", "38400", "57600", "115200"}
                                  << 7;
        QTest::newRow("device choice 1") << "450100010010000001000000000"
                                         << QStringList{"2400",  "4800",   "9600",   "19200",  "38400",
                                                        "57600", "115200", "128000", "230400", "256000"}
                                         << 10;
    }
    // All ten captions are checked, with exactly the first `visible` shown: for the standard row
    // indices 0–6 (300 to 19200) are shown and 38400 and above are hidden.
    void rateSets()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, captions);
        QFETCH(int, visible);
        Fixture f(line);
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(f.model.rate(i).caption, captions[i]);
            QCOMPARE(f.model.rate(i).visible, i < visible);
        }
        // The setup's own rate texts agree with the model's caption at index 5, the selected rate.
        QCOMPARE(f.setup.RateTexts()[5], captions[5]);
        QCOMPARE(f.model.selectedRate(), 5);  // position 2 of the string
        QCOMPARE(f.model.windowCaption(), QString("Establish Communications"));
    }

    // With the standard string index 7 (38400) starts hidden; only a service-mode model offers the
    // special option, ticking it shows index 7 alone (index 8 stays hidden), and unticking hides
    // it again.
    void serviceModeAddsThe38400Option()
    {
        Fixture plain("150100010010000000000000000");
        QVERIFY(!plain.model.dgSpecial().visible);
        Fixture service("150100010010000000000000000", 0, 1);
        QVERIFY(service.model.dgSpecial().visible);
        service.model.chkDGSpecial_Click(true);
        QVERIFY(service.model.rate(7).visible);
        QCOMPARE(service.model.rate(7).caption, QString("38400"));
        QVERIFY(!service.model.rate(8).visible);
        service.model.chkDGSpecial_Click(false);
        QVERIFY(!service.model.rate(7).visible);
    }

    // Brand 8 puts a prefix in front of the plain caption.
    void privateLabelCaption()
    {
        Fixture f("150100010010000000000000000", 8);
        QCOMPARE(f.model.windowCaption(), QString("KPM-3/ZST-GS Establish Communications"));
    }

    // field is the two characters at positions 3–4; option is the Com radio expected checked (0
    // for none), box the other-port box text and commPort the resulting port.
    void portFromTheSetupString_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("option");  // 0: none
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("commPort");
        QTest::newRow("00 is Com 1") << "00" << 1 << "" << 1;
        QTest::newRow("03") << "03" << 3 << "" << 3;
        QTest::newRow("12 in the box") << "12" << 0 << " 12" << 12;
        QTest::newRow("not digits") << "xx" << 1 << "" << 1;
    }
    // "35" fills positions 1–2, so field lands at positions 3–4; of Com 1 to 9 only `option` may
    // be selected, and "xx" falls back to Com 1 just as "00" does.
    void portFromTheSetupString()
    {
        QFETCH(QString, field);
        QFETCH(int, option);
        Fixture f("35" + field + "00010010000000000000000");
        for (int n = 1; n <= 9; ++n) QCOMPARE(f.model.isPortSelected(n), n == option);
        QTEST(f.model.otherPortBox().caption, "box");
        QTEST(int(f.setup.CommPort), "commPort");
    }

    // Picking Com 4 writes "04" at positions 3–4 and sets CommPort, clears the status and meter
    // type, restores the idle colour and swaps Main Menu back to Establish; a rate click then
    // writes "6" at position 2 and also resets the red status.
    void choicesWriteTheStringAndResetTheStatus()
    {
        Fixture f("150100010010000000000000000");
        const auto green = RgbColor(0, 255, 0);
        // After a success: green line, Main Menu on, Establish off.
        f.model.AttemptStarted();
        f.model.SetStatus(" Communication Established", green);
        f.model.SetMeterType(" DPM", green);
        f.model.AttemptFinished(true, false, false);
        QVERIFY(f.model.mainMenu().enabled && !f.model.establish().enabled);

        f.model.optECC_Click(4);
        QCOMPARE(f.setup.ReadField(3, 2), QString("04"));
        QCOMPARE(f.setup.CommPort, 4);
        QVERIFY(f.model.isPortSelected(4) && !f.model.isPortSelected(1));
        QVERIFY(f.model.establish().enabled && !f.model.mainMenu().enabled);
        QCOMPARE(f.model.statusText(), QString());
        QCOMPARE(f.model.statusColor(), f.tables.ColorIdle);
        QCOMPARE(f.model.meterTypeText(), QString());

        f.model.SetStatus(" failed", RgbColor(255, 0, 0));
        f.model.optECB_Click(6);
        QCOMPARE(f.setup.ReadField(2, 1), QString("6"));
        QCOMPARE(f.setup.BaudIndex(), 6);
        QCOMPARE(f.model.statusColor(), f.tables.ColorIdle);
    }

    // typed is what goes into the box, field the two characters left at positions 3–4 and commPort
    // the port taken; "123" keeps only "23" in the string but sets port 123, while text that is
    // not a number, negative or 99999 gives "00" and 0.
    void otherPortBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("commPort");
        QTest::newRow("15") << "15"
                            << "15" << 15;
        QTest::newRow("not a number") << "abc"
                                      << "00" << 0;
        QTest::newRow("123 keeps 23 in the string") << "123"
                                                    << "23" << 123;
        QTest::newRow("negative") << "-5"
                                  << "00" << 0;
        QTest::newRow("too large") << "99999"
                                   << "00" << 0;
    }
    // Starting on Com 3, typing deselects the option and enables Establish at once, but the string
    // and CommPort change only on LostFocus.
    void otherPortBox()
    {
        QFETCH(QString, typed);
        Fixture f("150300010010000000000000000");
        QVERIFY(f.model.isPortSelected(3));
        f.model.txtVP_Change(typed);
        QVERIFY(!f.model.isPortSelected(3));
        QVERIFY(f.model.establish().enabled);
        QCOMPARE(f.setup.ReadField(3, 2), QString("03"));  // taken when the box is left
        f.model.txtVP_LostFocus();
        QTEST(f.setup.ReadField(3, 2), "field");
        QTEST(int(f.setup.CommPort), "commPort");
    }

    // Leaving the box without typing must not replace Com 3 with a port from an empty box.
    void passingThroughTheBoxKeepsTheComOption()
    {
        Fixture f("150300010010000000000000000");
        f.model.txtVP_LostFocus();
        QCOMPARE(f.setup.CommPort, 3);
        QCOMPARE(f.setup.ReadField(3, 2), QString("03"));
        // A Com click after typing: the box is emptied and nothing is pending.
        f.model.txtVP_Change("7");
        f.model.optECC_Click(2);
        QCOMPARE(f.model.otherPortBox().caption, QString());
        f.model.CommitPendingOtherPort();
        QCOMPARE(f.setup.CommPort, 2);
        QVERIFY(f.model.isPortSelected(2));
    }

    // success, displayTest and changeAddress are the three values handed to AttemptFinished.
    void attemptDisablesAndRestores_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("displayTest");
        QTest::addColumn<bool>("changeAddress");
        QTest::newRow("success, display test") << true << true << false;
        QTest::newRow("success, no display test") << true << false << false;
        QTest::newRow("failure, address entered") << false << false << true;
        QTest::newRow("failure, one meter") << false << false << false;
    }
    void attemptDisablesAndRestores()
    {
        QFETCH(bool, success);
        QFETCH(bool, displayTest);
        QFETCH(bool, changeAddress);
        Fixture f("150100010010000000000000000");
        // This result is discarded, so the takeFocus at the end reports only what AttemptFinished
        // chose.
        f.model.takeFocus();
        f.model.AttemptStarted();
        QVERIFY(f.model.AttemptRunning());
        // While an attempt runs all seven of these controls are disabled, along with the port and
        // rate options.
        for (const auto* c : {&f.model.establish(), &f.model.mainMenu(), &f.model.displayTest(),
                              &f.model.changeAddress(), &f.model.otherPortBox(), &f.model.back(), &f.model.quit()})
            QVERIFY(!c->enabled);
        QVERIFY(!f.model.portOptionsEnabled() && !f.model.rateOptionsEnabled());

        f.model.AttemptFinished(success, displayTest, changeAddress);
        QVERIFY(!f.model.AttemptRunning());
        QVERIFY(f.model.portOptionsEnabled() && f.model.rateOptionsEnabled());
        QVERIFY(f.model.back().enabled && f.model.quit().enabled && f.model.otherPortBox().enabled);
        // Establish and Main Menu are always opposite: Main Menu only after a success; on failure
        // focus goes to Change Address when an address was entered, otherwise to Establish.
        QCOMPARE(f.model.establish().enabled, !success);
        QCOMPARE(f.model.mainMenu().enabled, success);
        QCOMPARE(f.model.displayTest().visible, displayTest);
        QCOMPARE(f.model.changeAddress().visible, changeAddress);
        QCOMPARE(f.model.changeAddress().enabled, changeAddress);
        const auto focus = f.model.takeFocus();
        if (success)
            QCOMPARE(focus, EstablishModel::Focus::MainMenu);
        else
            QCOMPARE(focus, changeAddress ? EstablishModel::Focus::ChangeAddress : EstablishModel::Focus::Establish);
    }

    void displayTestAndMainMenu()
    {
        // CommEstablished is set by hand here, since the model's attempt calls do not perform a
        // connection.
        Fixture f("150100010010046000000000000");
        f.setup.CommEstablished = 1;
        f.model.AttemptStarted();
        f.model.AttemptFinished(true, true, false);
        QCOMPARE(f.model.displayTest().caption, QString("Start Display Test"));
        // The handler returns true when it starts the test and false when it ends it; Main Menu
        // stays disabled while the test runs.
        QVERIFY(f.model.cmdDisplayTest_Click());  // start: "I0"
        QCOMPARE(f.model.displayTest().caption, QString("End Display Test"));
        QVERIFY(!f.model.mainMenu().enabled);
        QVERIFY(!f.model.cmdDisplayTest_Click());  // end: "I1"
        QCOMPARE(f.model.displayTest().caption, QString("Start Display Test"));
        QVERIFY(f.model.mainMenu().enabled);

        // Reset clears CommEstablished to 0, re-enables Establish and sends focus there.
        f.model.MainMenuReset();
        QVERIFY(f.model.establish().enabled && !f.model.mainMenu().enabled);
        QCOMPARE(f.setup.CommEstablished, 0);
        QCOMPARE(f.model.statusColor(), f.tables.ColorIdle);
        QCOMPARE(f.model.takeFocus(), EstablishModel::Focus::Establish);
    }

    // Main Menu's device program: the one of the meter's type and series,
    // none for a type without one, and a failed start as the operator's
    // message that keeps the saved settings.
    void deviceProgramStart()
    {
        // Records each file name it is asked to start and, when fail is set, reports failure with
        // a fixed message.
        struct Launcher final : ProgramLauncher {
            QStringList started;
            bool fail = false;
            bool StartProgram(const QString&, const QString& fileName, QString* message) override
            {
                started << fileName;
                if (fail) *message = QStringLiteral("not started");
                return !fail;
            }
        } launcher;
        Fixture f("150100010010000000000000000");
        QString message;
        f.setup.DeviceType = 1;
        const QString program = DeviceProgramFor(1, 1);
        QVERIFY(!program.isEmpty());
        QVERIFY(f.model.StartDeviceProgram(launcher, "/folder", 1, &message));
        QCOMPARE(launcher.started, QStringList{program});

        f.setup.DeviceType = 0;
        QVERIFY(DeviceProgramFor(0, 0).isEmpty());
        // A type with no program counts as success: nothing is launched (the list stays at one
        // entry) and the message stays empty.
        QVERIFY(f.model.StartDeviceProgram(launcher, "/folder", 0, &message));
        QCOMPARE(launcher.started.size(), 1);
        QCOMPARE(message, QString());

        f.setup.DeviceType = 1;
        launcher.fail = true;
        // On failure the launcher's text is joined by '|' to a fixed note that the settings are
        // saved.
        QVERIFY(!f.model.StartDeviceProgram(launcher, "/folder", 1, &message));
        QCOMPARE(message, QString("not started|The settings are saved in Settings.SSS; press Establish again, then "
                                  "Main Menu."));
    }

    void rateCaptionFields()
    {
        // The arguments are the text, a 1-based field number and a field width: field 7 of width 5
        // is characters 31–35, "19200", and field 10 of width 6 is the last six characters,
        // "256000".
        QCOMPARE(EstablishModel::RateCaption("003000060001200024000480009600192003800", 7, 5), QString("19200"));
        QCOMPARE(EstablishModel::RateCaption("002400004800009600019200038400057600115200128000230400256000", 10, 6),
                 QString("256000"));
    }
};

// The model needs no widgets, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestEstablishModel)
#include "test_establish_model.moc"
