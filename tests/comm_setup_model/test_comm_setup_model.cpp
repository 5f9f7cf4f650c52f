// The communications setup logic without a window: what each choice enables,
// selects and writes, the link buttons, the address entry and the file.
#include "common/files.h"
#include "setup/comm_setup_model.h"
#include "setup/setup_store.h"

#include <QtTest>

using namespace gs;
using Model = CommSetupModel;

namespace {
using gs::test::readFile;
using gs::test::writeFile;
// The bytes a fresh settings file holds; tests compare the file against it to show that a run
// wrote the default file, or that clicks left the file alone.
const QByteArray kDefaultFile = gs::test::kDefaultSettingsFile;

// "1" per enabled and visible option of a group, "0" otherwise.
template <typename F>
QString mask(int n, F enabled)
{
    QString m;
    // Character i stands for option i, left to right. With n 3 and only option 0 enabled the
    // result is "100", as firstStartWithoutFile expects for parity and stop bits.
    for (int i = 0; i < n; ++i) m += enabled(i) ? u'1' : u'0';
    return m;
}

QString buttonMask(const Model& m)
{
    // Button values 0 to 4 run RS-232, RS-485 FD, RS-485 HD, Ethernet, None, so "00011" means only
    // Ethernet and None can be pressed.
    return mask(5, [&](int i) { return m.isButtonEnabled(Model::Button(i)); });
}

// Where a button led, as the model's hooks tell it.
enum class Next { Stay, ShowEstablish, ShowNodeSetup, ShowSelection, Quit };

// One program run against a temporary folder.
struct Run {
    // Each Run gets its own folder, removed with the Run, so no test sees another test's settings
    // file.
    QTemporaryDir dir;
    AppShell shell;
    // The tests read this object after clicks and find the model's changes in it, so it is the
    // state the model writes to.
    SetupState setup;
    QStringList asciiAddresses;  // what reached the address encoder
    // Holds only the last screen a hook asked for; press and enter reset it first.
    Next next = Next::Stay;
    // Declared last, so it is destroyed before the shell and setup it was constructed with.
    std::unique_ptr<Model> model;

    explicit Run(qint16 serviceMode = 0, qint16 brand = 0, const QByteArray& file = QByteArray())
    {
        // The folder must be set before Form_Load, which reads or writes Settings.SSS there.
        shell.Folder = dir.path();
        shell.ServiceMode = serviceMode;
        shell.BrandCode = brand;
        // The brand goes into both the shell and the setup state.
        setup.BrandCode = brand;
        // Written before the model exists so that load and activation read it. An empty argument
        // leaves no file, and firstStartWithoutFile shows the model then writes kDefaultFile.
        if (!file.isEmpty()) writeFile(path(), file);
        CommSetupHooks hooks;
        // Each hook captures this Run and records where a button led; asciiAddresses keeps every
        // call, in order.
        hooks.SetAsciiAddress = [this](const QString& t) { asciiAddresses << t; };
        hooks.ShowEstablish = [this] { next = Next::ShowEstablish; };
        hooks.ShowNodeSetup = [this] { next = Next::ShowNodeSetup; };
        hooks.ShowSelection = [this] { next = Next::ShowSelection; };
        hooks.Quit = [this] { next = Next::Quit; };
        model = std::make_unique<Model>(shell, setup, std::move(hooks));
        // Load, then Activate, the same order quitSavesTheChoices uses for its second model.
        model->Form_Load();
        model->Form_Activate();
    }
    // The settings file the model reads and writes inside the temporary folder.
    QString path() const { return dir.filePath(QStringLiteral("Settings.SSS")); }
    // Presses a button and tells where it led.
    Next press(void (Model::*button)())
    {
        // Reset so that a refused or hidden button reports Stay instead of an earlier press's
        // result.
        next = Next::Stay;
        (model.get()->*button)();
        return next;
    }
    // Submits typed text to the address box and tells which screen, if any, it led to.
    Next enter(const QString& typed)
    {
        next = Next::Stay;
        model->txtInitial_Enter(typed);
        return next;
    }
    // Clicks written as "P1 R0 S1 D2": protocol, parity (R), stop bits, device.
    void clicks(const QString& script)
    {
        // Blanks between clicks are skipped, so extra spaces in a script do no harm.
        for (const QString& c : script.split(u' ', Qt::SkipEmptyParts)) {
            // The digits after the letter; "P12" gives 12, and a non-number gives 0, which clicks
            // option 0.
            const int i = c.mid(1).toInt();
            // Unknown letters are ignored. The Click results are dropped here, so a refused click
            // shows only as unchanged state.
            switch (c[0].unicode()) {
                case 'P':
                    model->ClickProtocol(i);
                    break;
                case 'R':
                    model->ClickParity(i);
                    break;
                case 'S':
                    model->ClickStopBits(i);
                    break;
                case 'D':
                    model->ClickDevice(i);
                    break;
            }
        }
    }
};
}  // namespace

class TestCommSetupModel : public QObject {
    Q_OBJECT
private slots:
    // With no settings file, a run writes the default file and selects option 0 everywhere.
    void firstStartWithoutFile()
    {
        Run r;
        QCOMPARE(readFile(r.path()), kDefaultFile);
        const Model& m = *r.model;
        QCOMPARE(m.selectedDevice(), 0);
        QCOMPARE(m.selectedProtocol(), 0);
        QCOMPARE(m.selectedParity(), 0);
        QCOMPARE(m.selectedStopBits(), 0);
        // Eight data bits go with protocol 0; the ASCII rows below show 7 for protocol 2.
        QCOMPARE(m.dataBits(), QString("8"));
        QCOMPARE(mask(3, [&](int i) { return m.isParityEnabled(i); }), QString("100"));
        QCOMPARE(mask(3, [&](int i) { return m.isStopBitsEnabled(i); }), QString("100"));
        // After a first start the word Standard sits on stop-bit option 1 even though option 0 is
        // selected.
        QCOMPARE(m.stopBits(0).caption, QString("1"));
        QCOMPARE(m.stopBits(1).caption, QString("2 Standard"));
        QCOMPARE(m.focus(), Model::Focus::Cmd232);
        // The caption has two blanks before "(USB)", and the comparison is exact.
        QCOMPARE(m.button(Model::Cmd232).caption, QString("RS232  (USB)"));
        QCOMPARE(m.windowCaption(), QString("Communications Setup"));
        QVERIFY(!m.isDeviceEnabled(1));  // the future KF meter needs the service mode
        QVERIFY(!m.oneMeterLabel().visible);
        QVERIFY(!m.addressBox().visible);
        // Form_Load or Form_Activate sets the meter revision to "0" when no file exists.
        QCOMPARE(r.setup.MeterRevision, QString("0"));
        QVERIFY(m.lastError().isEmpty());
    }

    // Operator clicks and the state they leave. Masks: protocol, parity and
    // stop bits "012"; buttons RS-232, RS-485 FD, RS-485 HD, Ethernet, None.
    void clicks_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("selected");  // protocol, parity, stop bits, device
        QTest::addColumn<QString>("protoMask");
        QTest::addColumn<QString>("parityMask");
        QTest::addColumn<QString>("stopMask");
        QTest::addColumn<QString>("buttons");
        QTest::addColumn<QString>("dataBits");
        QTest::addColumn<QString>("stopCaptions");
        QTest::addColumn<QString>("setupString");

        // Compared with the default line, protocol 1 changes position 5 to "1", and the forced
        // stop-bit option 1 changes position 19 to "1".
        QTest::newRow("Modbus RTU, no parity: two stop bits only") << 0 << "P1"
                                                                   << "1010"
                                                                   << "111"
                                                                   << "111"
                                                                   << "010"
                                                                   << "11111"
                                                                   << "8"
                                                                   << "1|2 Standard"
                                                                   << "150110010010000000100000000";
        // Odd parity moves the stop bits back to option 0. Position 6 becomes "1" and position 19
        // returns to "0".
        QTest::newRow("then Odd: one stop bit only") << 0 << "P1 R1"
                                                     << "1100"
                                                     << "111"
                                                     << "111"
                                                     << "100"
                                                     << "11111"
                                                     << "8"
                                                     << "1 Standard|2"
                                                     << "150111010010000000000000000";
        // Protocol 2 with even parity puts "22" in positions 5 and 6 and drops the data bits to 7.
        QTest::newRow("Modbus ASCII, even") << 0 << "P2 R2"
                                            << "2200"
                                            << "111"
                                            << "111"
                                            << "100"
                                            << "11111"
                                            << "7"
                                            << "1 Standard|2"
                                            << "150122010010000000000000000";
        // Going back to protocol 0 resets parity and stop bits to 0 and disables options 1 and 2
        // of both groups.
        QTest::newRow("back to Custom ASCII forces 8N1") << 0 << "P1 R2 P0"
                                                         << "0000"
                                                         << "111"
                                                         << "100"
                                                         << "100"
                                                         << "11111"
                                                         << "8"
                                                         << "1|2 Standard"
                                                         << "150100010010000000000000000";
        // Parity and stop-bit options are disabled under protocol 0, and device 1 needs the
        // service mode. Each click is refused, so the state stays the default.
        QTest::newRow("disabled choices are refused") << 0 << "R1 S1 S2 D1"
                                                      << "0000"
                                                      << "111"
                                                      << "100"
                                                      << "100"
                                                      << "11111"
                                                      << "8"
                                                      << "1|2 Standard"
                                                      << "150100010010000000000000000";
        // Device 1 forces protocol 1, disables parity option 0 and enables every stop-bit option.
        // It turns off Ethernet, and the first character becomes 4.
        QTest::newRow("KF in service mode: Modbus RTU, all stop bits") << 1 << "D1"
                                                                       << "1001"
                                                                       << "011"
                                                                       << "111"
                                                                       << "111"
                                                                       << "11101"
                                                                       << "8"
                                                                       << "1|2 Standard"
                                                                       << "450110010010000001000000000";
        // After device 1, protocol 2 is still allowed and brings 7 data bits; the device and first
        // character stay.
        QTest::newRow("KF then Modbus ASCII: 7 data bits") << 1 << "D1 P2"
                                                           << "2001"
                                                           << "011"
                                                           << "111"
                                                           << "111"
                                                           << "11101"
                                                           << "7"
                                                           << "1|2 Standard"
                                                           << "450120010010000001000000000";
        // Device 2 puts "2" in position 18 and disables only Ethernet.
        QTest::newRow("transmitter KT, KTS: no Ethernet") << 0 << "D2"
                                                          << "0002"
                                                          << "111"
                                                          << "100"
                                                          << "100"
                                                          << "11101"
                                                          << "8"
                                                          << "1|2 Standard"
                                                          << "150100010010000002000000000";
        // Device 3 disables the three serial buttons and leaves Ethernet and None.
        QTest::newRow("transmitter KTE, KTSE: Ethernet and None only") << 0 << "D3"
                                                                       << "0003"
                                                                       << "111"
                                                                       << "100"
                                                                       << "100"
                                                                       << "00011"
                                                                       << "8"
                                                                       << "1|2 Standard"
                                                                       << "150100010010000003000000000";
    }
    void clicks()
    {
        QFETCH(int, service);
        QFETCH(QString, script);
        // The service mode comes from the row; only the device-1 rows need it.
        Run r{qint16(service)};
        r.clicks(script);
        const Model& m = *r.model;
        QFETCH(QString, selected);
        // The four selections joined as digits, in the order of the selected column.
        QCOMPARE(QString("%1%2%3%4")
                     .arg(m.selectedProtocol())
                     .arg(m.selectedParity())
                     .arg(m.selectedStopBits())
                     .arg(m.selectedDevice()),
                 selected);
        QTEST(mask(3, [&](int i) { return m.isProtocolEnabled(i); }), "protoMask");
        QTEST(mask(3, [&](int i) { return m.isParityEnabled(i); }), "parityMask");
        QTEST(mask(3, [&](int i) { return m.isStopBitsEnabled(i); }), "stopMask");
        QTEST(buttonMask(m), "buttons");
        QTEST(m.dataBits(), "dataBits");
        QTEST(m.stopBits(0).caption + u'|' + m.stopBits(1).caption, "stopCaptions");
        // The setup string changes in memory with each click, while the file below stays the
        // default.
        QTEST(r.setup.SetupString, "setupString");
        // The values mirror their fields.
        QCOMPARE(r.setup.Protocol(), qint16(m.selectedProtocol()));
        QCOMPARE(r.setup.Parity(), qint16(m.selectedParity()));
        QCOMPARE(r.setup.StopBits(), qint16(m.selectedStopBits()));
        QCOMPARE(r.setup.DeviceChoice(), qint16(m.selectedDevice()));
        // Clicks change only memory; the file waits for the next save.
        QCOMPARE(readFile(r.path()), kDefaultFile);
    }

    // Each device's captions for the three serial buttons, which button gets focus, and whether
    // the transmitter flag is set.
    void deviceButtonsCaptionsAndFocus_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("captions");  // RS-232 | FD | HD
        QTest::addColumn<int>("focus");
        QTest::addColumn<int>("transmitter");
        QTest::newRow("panel meter") << 0 << "RS232  (USB)|RS485 Full Duplex|RS485 Half Duplex"
                                     << int(Model::Focus::Cmd232) << 0;
        // The KF captions end in a blank, and QTEST compares them exactly.
        QTest::newRow("KF") << 1 << "USB|RS485 Full Duplex |RS485 Half Duplex " << int(Model::Focus::Cmd232) << 0;
        // For devices 2 and 3 a click sets TransmitterSelected to 1 and moves focus to the button
        // that device uses.
        QTest::newRow("KT") << 2 << "RS232|RS485 Full Duplex|RS485 Half Duplex" << int(Model::Focus::Cmd485HD) << 1;
        QTest::newRow("KTE") << 3 << "RS232|RS485 Full Duplex|RS485 Half Duplex" << int(Model::Focus::CmdEthernet) << 1;
    }
    void deviceButtonsCaptionsAndFocus()
    {
        QFETCH(int, device);
        // Service mode is on so that device 1 is accepted; ClickDevice returns whether the click
        // took.
        Run r(1);
        QVERIFY(r.model->ClickDevice(device));
        const Model& m = *r.model;
        QTEST(m.button(Model::Cmd232).caption + u'|' + m.button(Model::Cmd485FD).caption + u'|' +
                  m.button(Model::Cmd485HD).caption,
              "captions");
        QTEST(int(m.focus()), "focus");
        QTEST(int(r.setup.TransmitterSelected), "transmitter");
    }

    // What activation makes of the fields of a (hand-edited) file.
    void activationFromFile_data()
    {
        QTest::addColumn<QByteArray>("line1");
        QTest::addColumn<QString>("selected");  // protocol, parity, stop bits, device
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<QString>("setupString");
        // A consistent line comes back unchanged, and the type digit 3 in position 1 becomes
        // DeviceType 3.
        QTest::newRow("saved Modbus ASCII, odd, KT")
            << QByteArray("350121010010000002000000000") << "2102" << 3 << "350121010010000002000000000";
        // A saved device 1 makes the type 4, and the string's first character is rewritten to
        // match.
        QTest::newRow("saved KF makes the type 4")
            << QByteArray("150110010010000001100000000") << "1011" << 4 << "450110010010000001100000000";
        // A first character of 9 gives DeviceType 0, yet the string keeps the 9.
        QTest::newRow("type 9 reads as no type")
            << QByteArray("950100010010000000000000000") << "0000" << 0 << "950100010010000000000000000";
        // Protocol 7, parity 8 and device 9 have no option, so each reads as 0 and the string is
        // rewritten with zeros.
        QTest::newRow("digits without an option fall back to 0")
            << QByteArray("150178010010000009800000000") << "0000" << 1 << "150100010010000000000000000";
        // Letters in the option positions are treated like out-of-range digits.
        QTest::newRow("letters fall back to 0")
            << QByteArray("1501XY01001000000ZZ00000000") << "0000" << 1 << "150100010010000000000000000";
        // None leaves "11" in positions 18 and 19: the KF panel meter shows
        // Modbus RTU, and the values follow what shows.
        QTest::newRow("KF from the selection's tail over Custom ASCII")
            << QByteArray("150100010000000011100000000") << "1011" << 4 << "450110010000000011100000000";
        // Protocol 0 forces no parity, so the saved parity digit is rewritten to 0.
        QTest::newRow("Custom ASCII over a saved odd parity")
            << QByteArray("150101010010000000000000000") << "0000" << 1 << "150100010010000000000000000";
        // Modbus without parity shows two stop bits; position 19 keeps the
        // file's "0" (the line runs two stop bits whatever it says).
        QTest::newRow("Modbus RTU without parity keeps a saved stop-bit option 0")
            << QByteArray("150110010010000000000000000") << "1010" << 1 << "150110010010000000000000000";
        // With parity set, the saved stop-bit option 1 is shown and kept as it is.
        QTest::newRow("Modbus ASCII, even, keeps a saved stop-bit option 1")
            << QByteArray("150122010010000000100000000") << "2200" << 1 << "150122010010000000100000000";
        // Cut to 27 and saved, the blank in position 27 is not part of the
        // field when read again: the string still keeps every position.
        QTest::newRow("long line with a blank in position 27")
            << QByteArray("15010001001000000000000000 79") << "0000" << 1 << "150100010010000000000000000";
    }
    // Service mode is on so a saved device 1 is accepted on activation.
    void activationFromFile()
    {
        QFETCH(QByteArray, line1);
        // The second line is written after the row's line. quitSavesTheChoices expects this same
        // second line in the file after a save.
        Run r(1, 0, line1 + "\r\n01F6000000000000F6CB00000000\r\n");
        const Model& m = *r.model;
        QTEST(QString("%1%2%3%4")
                  .arg(m.selectedProtocol())
                  .arg(m.selectedParity())
                  .arg(m.selectedStopBits())
                  .arg(m.selectedDevice()),
              "selected");
        // DeviceType comes from the line's first character, or 4 when device 1 is saved.
        QTEST(int(r.setup.DeviceType), "deviceType");
        QTEST(r.setup.SetupString, "setupString");
        QCOMPARE(r.setup.TransmitterSelected, qint16(0));  // only a click on this visit sets it
        // What the screen shows is what an establish uses.
        QCOMPARE(int(r.setup.Protocol()), m.selectedProtocol());
        QCOMPARE(int(r.setup.Parity()), m.selectedParity());
        // The stop-bit option decides the line only for the KF panel meter.
        if (r.setup.DeviceType == 4) QCOMPARE(int(r.setup.StopBits()), m.selectedStopBits());
        // Seven data bits go with protocol 2 only.
        QCOMPARE(m.dataBits(), m.selectedProtocol() == 2 ? QString("7") : QString("8"));
    }

    // Clicks are not saved, so activation reloads the file and drops them.
    void activationRereadsTheFile()
    {
        Run r;
        r.clicks("P1 R1");
        QCOMPARE(r.model->selectedProtocol(), 1);
        r.model->Form_Activate();  // e.g. after the help screen closes
        QCOMPARE(r.model->selectedProtocol(), 0);
        QCOMPARE(r.model->selectedParity(), 0);
        // The string matches the file again, not the clicked P1 R1.
        QCOMPARE(r.setup.SetupString, QString("150100010010000000000000000"));
    }

    // None deletes the file, and the next activation writes the default file again without
    // reporting an error.
    void missingFileAtActivationIsRecreated()
    {
        Run r;
        r.clicks("P2");
        // None leads to the selection screen and leaves no settings file behind.
        QCOMPARE(r.press(&Model::cmdNone_Click), Next::ShowSelection);
        QVERIFY(!QFile::exists(r.path()));
        r.model->Form_Activate();
        QCOMPARE(readFile(r.path()), kDefaultFile);
        QCOMPARE(r.model->selectedProtocol(), 0);
        QVERIFY(r.model->lastError().isEmpty());
    }

    void privateLabelEdition()
    {
        // Service mode on with brand code 8.
        Run r(1, 8);
        const Model& m = *r.model;
        QCOMPARE(m.windowCaption(), QString("KPM-3/ZST-GS Communications Setup"));
        // The Ethernet button is hidden under this brand, and pressing it below does nothing.
        QVERIFY(!m.button(Model::CmdEthernet).visible);
        QCOMPARE(m.device(0).caption, QString("Panel Meter KPM-3 "));
        QCOMPARE(m.device(2).caption, QString("Transmitter ZST "));
        // Devices 1 and 3 are hidden here, and device 3 is disabled as well.
        QVERIFY(!m.device(1).visible);
        QVERIFY(!m.device(3).visible);
        QVERIFY(!m.device(3).enabled);
        // Device 1 stays disabled here even though the service mode is on.
        QCOMPARE(mask(4, [&](int i) { return m.isDeviceEnabled(i); }), QString("1010"));
        QCOMPARE(r.press(&Model::cmdEthernet_Click), Next::Stay);
    }

    void oneMeterQuestionAndAddress()
    {
        Run r;
        // Modbus RTU first, so the address entry later takes a Modbus address.
        r.clicks("P1");
        Model& m = *r.model;
        // Half duplex stays on this screen to ask whether one meter is on the bus, instead of
        // going to establish.
        QCOMPARE(r.press(&Model::cmd485HD_Click), Next::Stay);
        QCOMPARE(r.setup.HalfDuplex, qint16(1));
        QVERIFY(m.oneMeterLabel().visible);
        QCOMPARE(m.oneMeterLabel().caption, QString("Is there only one Meter connected to the communications bus?"));
        QVERIFY(m.oneYes().visible && m.oneYes().enabled && m.oneNo().visible && m.oneNo().enabled);
        QCOMPARE(m.focus(), Model::Focus::CmdOneYes);
        QVERIFY(!m.addressBox().visible);

        // Answering No marks a multi-meter bus and opens the address entry.
        QCOMPARE(r.press(&Model::cmdOneNo_Click), Next::Stay);
        QCOMPARE(r.setup.MultiMeterBus, qint16(1));
        QCOMPARE(m.changeAddress(), Model::ChangeAddress::Shown);
        QVERIFY(m.addressLabel().visible && m.addressBox().visible && m.addressBox().enabled);
        QCOMPARE(m.focus(), Model::Focus::TxtInitial);
        // Entering 5 stores two hex digits, "05", and leads to establish.
        QCOMPARE(r.enter("5"), Next::ShowEstablish);
        QCOMPARE(r.setup.ModbusAddressHex, QString("05"));
        // After an entry, focus moves to the No button.
        QCOMPARE(m.focus(), Model::Focus::CmdOneNo);

        // Back on this screen, YES goes back to the wildcard address.
        QCOMPARE(r.press(&Model::cmdOneYes_Click), Next::ShowEstablish);
        // Yes clears the multi-meter flag and hides the address entry again.
        QCOMPARE(r.setup.MultiMeterBus, qint16(0));
        QCOMPARE(m.changeAddress(), Model::ChangeAddress::Hidden);

        // Full duplex hides the address entry but keeps the question.
        QCOMPARE(r.press(&Model::cmd485FD_Click), Next::Stay);
        // Full duplex clears the half-duplex flag.
        QCOMPARE(r.setup.HalfDuplex, qint16(0));
        QVERIFY(m.oneMeterLabel().visible && !m.addressBox().visible);
        // RS-232 and the panel-meter option hide the question again.
        QCOMPARE(r.press(&Model::cmd232_Click), Next::ShowEstablish);
        QVERIFY(!m.oneMeterLabel().visible && !m.oneYes().visible);
        // A hidden button ignores the click and calls no hook.
        QCOMPARE(r.press(&Model::cmdOneYes_Click), Next::Stay);  // hidden: no click
        // Half duplex shows the question again; clicking device 0, already selected, then hides
        // it.
        m.cmd485HD_Click();
        QVERIFY(m.ClickDevice(0));
        QVERIFY(!m.oneMeterLabel().visible);
    }

    // Custom ASCII accepts 1 to 31 and passes the text to the encoder hook. Modbus accepts 1 to
    // 247 and stores two uppercase hex digits.
    void addressEntry_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("address");  // Custom ASCII: text to the encoder; Modbus: hex
        QTest::newRow("ascii 5") << 0 << "5" << true << "5";
        QTest::newRow("ascii 31") << 0 << "31" << true << "31";
        QTest::newRow("ascii 32") << 0 << "32" << false << "";
        QTest::newRow("ascii 0") << 0 << "0" << false << "";
        // Only the leading number counts: "12ab" sends "12".
        QTest::newRow("ascii text after the number") << 0 << "12ab" << true << "12";
        QTest::newRow("ascii not a number") << 0 << "abc" << false << "";
        QTest::newRow("ascii empty") << 0 << "" << false << "";
        QTest::newRow("modbus 5") << 1 << "5" << true << "05";
        QTest::newRow("modbus 247") << 2 << "247" << true << "F7";
        QTest::newRow("modbus 248") << 1 << "248" << false << "";
        // "2.5" rounds half to even, to 2, so "02" is stored.
        QTest::newRow("modbus half to even") << 1 << "2.5" << true << "02";
        // 40000 does not fit 16 bits and is refused, not wrapped.
        QTest::newRow("modbus beyond 16 bits") << 1 << "40000" << false << "";
        QTest::newRow("modbus negative") << 1 << "-1" << false << "";
        // Leading blanks are skipped: "  16" is 0x10.
        QTest::newRow("modbus leading blanks") << 1 << "  16" << true << "10";
    }
    void addressEntry()
    {
        QFETCH(int, protocol);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, address);
        Run r;
        // Protocol 0 needs no click, since it is the default.
        if (protocol) QVERIFY(r.model->ClickProtocol(protocol));
        // Half duplex, then No, is the path that opens the address entry.
        r.model->cmd485HD_Click();
        r.model->cmdOneNo_Click();
        // The box text is set as an operator would type it; after a refusal initialText is
        // cleared.
        r.model->setInitialText(typed);
        const auto next = r.enter(typed);
        QCOMPARE(next, accepted ? Next::ShowEstablish : Next::Stay);
        QCOMPARE(r.model->initialText(), accepted ? typed : QString());
        if (protocol == 0) {
            // Custom ASCII sends only the accepted text to the encoder hook and stores no hex
            // address.
            QCOMPARE(r.asciiAddresses, accepted ? QStringList{address} : QStringList{});
        } else {
            QVERIFY(r.asciiAddresses.isEmpty());
            if (accepted) {
                QCOMPARE(r.setup.ModbusAddressHex, address);
                // MeterAddress holds the same value as the hex text; "F7" gives 247.
                QCOMPARE(r.setup.MeterAddress, qint16(address.toInt(nullptr, 16)));
            } else {
                QVERIFY(r.setup.ModbusAddressHex.isEmpty());
            }
        }
    }

    void linkButtonsChooseTheNextScreen()
    {
        Run r;
        // Ethernet leads to the node setup screen, not establish.
        QCOMPARE(r.press(&Model::cmdEthernet_Click), Next::ShowNodeSetup);
        // RS-232 leads to establish and clears the half-duplex flag.
        QCOMPARE(r.press(&Model::cmd232_Click), Next::ShowEstablish);
        QCOMPARE(r.setup.HalfDuplex, qint16(0));
        // Device 3 accepts Ethernet and None only, so both serial presses below stay put.
        r.model->ClickDevice(3);  // KTE: the serial buttons are refused
        QCOMPARE(r.press(&Model::cmd232_Click), Next::Stay);
        QCOMPARE(r.press(&Model::cmd485HD_Click), Next::Stay);
        QVERIFY(!r.model->oneMeterLabel().visible);
        // None leads to the selection screen and removes the settings file.
        QCOMPARE(r.press(&Model::cmdNone_Click), Next::ShowSelection);
        QVERIFY(!QFile::exists(r.path()));
    }

    void quitSavesTheChoices()
    {
        Run r(1);
        // Protocol 2, parity 1 and device 2, in service mode.
        r.clicks("P2 R1 D2");
        QCOMPARE(r.press(&Model::cmdQuit_Click), Next::Quit);
        QVERIFY(r.model->lastError().isEmpty());
        // The saved line has "21" in positions 5 and 6 and "2" in position 18; the second line is
        // the default one.
        QCOMPARE(readFile(r.path()), QByteArray("150121010010000002000000000\r\n01F6000000000000F6CB00000000\r\n"));

        // The next run starts from them.
        SetupState next;
        // A fresh setup state and no hooks, over the same folder, so only the file carries the
        // choices.
        Model again(r.shell, next, {});
        again.Form_Load();
        again.Form_Activate();
        QCOMPARE(again.selectedProtocol(), 2);
        QCOMPARE(again.selectedParity(), 1);
        QCOMPARE(again.selectedDevice(), 2);
        QCOMPARE(again.dataBits(), QString("7"));
    }

    void failedSaveIsReportedNotFatal()
    {
        Run r;
        // A folder in place of the file: the save cannot replace it.
        QVERIFY(QFile::remove(r.path()));
        QVERIFY(QDir(r.dir.path()).mkdir("Settings.SSS"));
        // Quit still leads to the Quit hook even when saving fails.
        QCOMPARE(r.press(&Model::cmdQuit_Click), Next::Quit);
        QVERIFY(!r.model->lastError().isEmpty());
        // The string in memory keeps all 27 positions after the failed save.
        QCOMPARE(r.setup.SetupString.size(), 27);
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestCommSetupModel)
#include "test_comm_setup_model.moc"
