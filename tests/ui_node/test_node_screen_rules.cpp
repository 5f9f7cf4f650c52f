// The node screens' checks and the hand-off of a device behind a node, as
// plain rules (no window, no network).
#include "ethernet/node_checks.h"
#include "ethernet/node_link.h"
#include "ethernet/node_password_model.h"
#include "ethernet/node_screen_texts.h"
#include "setup/setup_state.h"

#include <QtTest>

using namespace gs;
using namespace gs::nodescreen;

// Checks the node screens' pure rules by calling them directly: text escaping, entry checks with
// their notice titles and texts, report texts, grid layouts, state names, the device program
// chosen, and the setup lines written for a device behind a node.
class TestNodeScreenRules : public QObject {
    Q_OBJECT
private slots:
    // Text from the network is shown with its control characters escaped.
    void visibleText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Line 4 scales"
                               << "Line 4 scales";
        // ESC (0x1B) and BEL (0x07) each become a backslash, x and two upper-case hex digits, so
        // the sequence prints as text and does not act on the display.
        QTest::newRow("title and clear") << "Evil\x1b]0;owned\x07\x1b[2J"
                                         << "Evil\\x1B]0;owned\\x07\\x1B[2J";
        // The length 5 keeps the NUL inside the string, so this checks that escaping carries on
        // past it instead of stopping there.
        QTest::newRow("NUL cuts nothing") << QString::fromLatin1("ab\0cd", 5) << "ab\\x00cd";
        // Both DEL (0x7F) and the C1 control 0x9B are escaped, not only characters below 0x20.
        QTest::newRow("DEL and C1") << QString("a\x7f") + QChar(0x9b) + "b"
                                    << "a\\x7F\\x9Bb";
        // Line breaks and tabs count as control characters too, so a name from the network cannot
        // spread over several lines.
        QTest::newRow("line breaks") << "a\r\nb\tc"
                                     << "a\\x0D\\x0Ab\\x09c";
        // Non-ASCII letters such as ü pass through unchanged; only control characters are escaped.
        QTest::newRow("latin letters kept") << QString::fromUtf8("Z\xc3\xbcrich") << QString::fromUtf8("Z\xc3\xbcrich");
    }
    void visibleText()
    {
        QFETCH(QString, text);
        // QTEST compares the escaped result with the row's "shown" column.
        QTEST(VisibleText(text), "shown");
    }

    void macEntry_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Hyphens are refused before the length is looked at.
        QTest::newRow("hyphens") << "00-20-AB-CD-EF-01"
                                 << "Omit Hyphens"
                                 << "Do not enter any hyphens between the hex characters";
        // The string is only 8 characters long, yet the space notice comes back, not the length
        // one; the blank, which comes before the hyphen, is the problem reported.
        QTest::newRow("blank before hyphen") << "00 20-AB"
                                             << "Omit Spaces"
                                             << "Do not enter any spaces between the hex characters";
        QTest::newRow("eleven") << "0020ABCDEF0"
                                << "Check MAC Addr"
                                << "Expecting 12 hex characters";
        QTest::newRow("thirteen") << "0020ABCDEF012"
                                  << "Check MAC Addr"
                                  << "Expecting 12 hex characters";
        // Positions count from 1: "0020ABCDEF" fills positions 1 to 10, so G is character 11. The
        // notice text has no space before the number.
        QTest::newRow("G at 11") << "0020ABCDEFGH"
                                 << "Invalid Characters"
                                 << "Character number11 is not a hex character 0-9, A-F";
        QTest::newRow("good") << "0020ABCDEF01"
                              << ""
                              << "";
        // Lower-case hex is accepted as well.
        QTest::newRow("lower case") << "0020abcdef01"
                                    << ""
                                    << "";
    }
    void macEntry()
    {
        QFETCH(QString, mac);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const node::Problem notice = node::CheckMac(mac);
        // An empty expected title marks a MAC that must pass, so only whether a problem exists is
        // compared here.
        QCOMPARE(!notice.isEmpty(), !title.isEmpty());
        if (!notice.isEmpty()) {
            QCOMPARE(notice.Title, title);
            QCOMPARE(notice.Text, text);
        }
    }

    void publicIp_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("text");
        // An empty address is not an error; the notice asks the user to enter one.
        QTest::newRow("none") << ""
                              << "Enter the Router's Public IP Address and click 'Repeat Node Discovery'.";
        QTest::newRow("zero") << "0.0.0.0"
                              << "IP Address Error.  0.0.0.0  is invalid";
        QTest::newRow("part above 255") << "127.0.0.256"
                                        << "IP Address Error.  127.0.0.256  is invalid";
        // Only a full four-part dotted address is accepted; a short form such as 127.0.1 is
        // refused.
        QTest::newRow("three parts") << "127.0.1"
                                     << "IP Address Error.  127.0.1  is invalid";
        QTest::newRow("name") << "router"
                              << "IP Address Error.  router  is invalid";
        QTest::newRow("good") << "127.0.0.9"
                              << "";
    }
    void publicIp()
    {
        QFETCH(QString, ip);
        QFETCH(QString, text);
        const node::Problem notice = node::CheckPublicIp(ip);
        QCOMPARE(!notice.isEmpty(), !text.isEmpty());
        if (!notice.isEmpty()) {
            QCOMPARE(notice.Text, text);
            // Every refused public address shares the title "IP Error", whatever the cause.
            QCOMPARE(notice.Title, QString("IP Error"));
        }
    }

    void nameLength()
    {
        // 31 characters is the longest name accepted; 32 is refused, and the notice gives the
        // actual length. The '|' marks separate the lines of the notice.
        QVERIFY(node::CheckName(QString(31, 'N')).isEmpty());
        const node::Problem refused = node::CheckName(QString(32, 'N'));
        QVERIFY(!refused.isEmpty());
        QCOMPARE(refused.Title, QString("Format Error"));
        QCOMPARE(refused.Text,
                 QString("Length of Name is 32 characters.|The maximum allowed is 31 characters.|Name not saved."));
        // The node takes printable characters only: the screen says so before sending.
        const node::Problem control = node::CheckName(QStringLiteral("Tank\x1b[2J"));
        QVERIFY(!control.isEmpty());
        QCOMPARE(control.Text, QString("A name holds printable characters only.|Name not saved."));
    }

    void newPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("text");
        // 16 characters is the upper limit and passes.
        QTest::newRow("sixteen") << "Abcdef0123456789"
                                 << "Abcdef0123456789"
                                 << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "No Password entered.|It must contain from 1 to 16 alphanumeric characters.";
        QTest::newRow("seventeen") << "Abcdef01234567890"
                                   << "Abcdef01234567890"
                                   << "Password too long.|It must contain from 1 to 16 alphanumeric characters.";
        // The position in the text counts from 1: in "abc_ef" the underscore is character 4.
        QTest::newRow("underscore at 4") << "abc_ef"
                                         << "abc_ef"
                                         << "Character #4 not an alphanumeric character.";
        // The character rules come before the confirm comparison: the mismatched "x" is not
        // reported. Of the two bad characters, '-' at 2 is named, not '_' at 4.
        QTest::newRow("first bad reported") << "a-b_c"
                                            << "x"
                                            << "Character #2 not an alphanumeric character.";
        // The confirm comparison is case-sensitive.
        QTest::newRow("case differs") << "Secret1"
                                      << "secret1"
                                      << "Confirm Password discrepancy. Re-enter Passwords.";
        QTest::newRow("one char differs") << "Secret12"
                                          << "Secret13"
                                          << "Confirm Password discrepancy. Re-enter Passwords.";
    }
    void newPassword()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, text);
        const node::Problem refused = node::CheckNewPassword(password, confirm);
        QCOMPARE(!refused.isEmpty(), !text.isEmpty());
        if (!refused.isEmpty()) QCOMPARE(refused.Text, text);
    }

    void addressRange_data()
    {
        QTest::addColumn<QString>("low");
        QTest::addColumn<QString>("high");
        QTest::addColumn<bool>("ok");
        QTest::newRow("default") << "1"
                                 << "10" << true;
        // Device addresses 1 to 247 are the accepted range; 0 and 248 lie just outside it.
        QTest::newRow("whole bus") << "1"
                                   << "247" << true;
        QTest::newRow("zero") << "0"
                              << "10" << false;
        QTest::newRow("248") << "1"
                             << "248" << false;
        // A low bound above the high bound is refused even though both lie in range.
        QTest::newRow("reversed") << "20"
                                  << "10" << false;
        QTest::newRow("text") << "x"
                              << "10" << false;
    }
    void addressRange()
    {
        QFETCH(QString, low);
        QFETCH(QString, high);
        QFETCH(bool, ok);
        int lo = 0, hi = 0;
        // CheckAddressRange gives a false value exactly when the range is accepted, so its
        // negation is compared with ok.
        QCOMPARE(!CheckAddressRange(low, high, &lo, &hi), ok);
    }

    void deviceReports()
    {
        // One address gets the singular form; several are listed comma-separated after a different
        // lead-in.
        QCOMPARE(DevicesDiscoveredNotice({5}).Text, QString("1 device(s) discovered.|Device Address 5"));
        QCOMPARE(DevicesDiscoveredNotice({1, 2, 7}).Text, QString("3 devices(s) discovered at|Device Address 1, 2, 7"));
        const Notice none = NoDeviceNotice();
        QCOMPARE(none.Title, QString("No Device Response"));
        // The no-device notice is nine '|'-separated lines: a lead-in, then numbered things to
        // check, then the retry advice.
        QCOMPARE(none.Text.split('|').size(), 9);
        QVERIFY(none.Text.startsWith("No devices found.  Make sure that:|  1. Power to the Node"));
        QVERIFY(none.Text.endsWith("then click the 'Device Discovery' tab again."));
    }

    void layoutStrings()
    {
        const auto nodes = ParseLayoutString(kNodeGridLayout);
        // The node grid layout parses into four columns. Each column keeps its header text and its
        // alignment marker character.
        QCOMPARE(nodes.size(), 4);
        QCOMPARE(nodes[0].Header, QString("NODE NAME"));
        QCOMPARE(nodes[0].Align, '<');
        QCOMPARE(nodes[3].Header, QString("PORT 2"));
        QCOMPARE(nodes[3].Align, '^');
        const auto devices = ParseLayoutString(kDeviceGridLayout);
        QCOMPARE(devices.size(), 9);
        // Headers keep their padding spaces as written in the layout string.
        QCOMPARE(devices[2].Header, QString("  TYPE  "));
        QCOMPARE(ParseLayoutString(kDeviceGridLayoutWide)[1].Header, QString("ADDR "));
    }

    void stateTexts()
    {
        QCOMPARE(StateText(0), QString("Closed"));
        QCOMPARE(StateText(7), QString("Connected"));
        QCOMPARE(StateText(8), QString("Node Disconnecting"));
        // A state number past the known ones gives an empty text rather than a placeholder.
        QCOMPARE(StateText(10), QString());
    }

    void programs_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("revision");
        QTest::addColumn<QString>("program");
        // For types 1 to 3 the revision picks between two programs: 31/32, 5/6 and 63/64 are the
        // boundaries. Types 4 to 7 have one program each whatever the revision, and type 8 has
        // none.
        QTest::newRow("dpm old") << 1 << 31 << "PANELA.exe";
        QTest::newRow("dpm new") << 1 << 32 << "PANELB.exe";
        QTest::newRow("wt old") << 2 << 5 << "SCALEA.exe";
        QTest::newRow("wt new") << 2 << 6 << "SCALEB.exe";
        QTest::newRow("ctr old") << 3 << 63 << "TALLYA.exe";
        QTest::newRow("ctr new") << 3 << 64 << "TALLYB.exe";
        QTest::newRow("dpm 2F") << 4 << 1 << "PANELC.exe";
        QTest::newRow("dpm txmr") << 5 << 1 << "PANELB.exe";
        QTest::newRow("wt txmr") << 6 << 1 << "SCALEQ.exe";
        QTest::newRow("ctr txmr") << 7 << 1 << "TALLYB.exe";
        QTest::newRow("unknown") << 8 << 1 << "";
    }
    void programs()
    {
        QFETCH(int, type);
        QFETCH(int, revision);
        QFETCH(QString, program);
        QCOMPARE(NodeDeviceProgram(type, revision), program);
    }

    void handOffLine()
    {
        // The state starts from the default setup strings so that the fields WriteNodeHandOff
        // leaves alone have known values. The brand code ends up in the setup string.
        SetupState s;
        s.SetupString = kDefaultSetupString;
        s.SetupLine2 = kDefaultSetupLine2;
        s.BrandCode = 1;
        NodeRow node;
        node.Mac = "0020ab12cd3e";
        node.Ip = "127.0.10.2";
        node.UdpPort2 = 63200;
        DeviceRow device;
        device.Address = 12;
        device.Type = 2;
        device.Revision = 7;
        device.Protocol = 1;
        device.BaudIndex = 6;
        device.Parity = 2;
        WriteNodeHandOff(s, node, device, 502);
        // TCP port, MAC, UDP port 2, IP: upper-case hex.
        QCOMPARE(s.SetupLine2, QString("01F6"
                                       "0020AB12CD3E"
                                       "F6E0"
                                       "7F000A02"));
        // type 2, baud 6, port kept, Modbus RTU, even, stop code kept,
        // no ASCII char, address 012, half duplex, revision 007, linked,
        // brand 1, device option 0, one stop bit, probe codes kept.
        QCOMPARE(s.SetupString, QString("260112000121007110000000000"));
        // The setup string is a fixed 27 characters long.
        QCOMPARE(s.SetupString.size(), 27);

        // A Custom ASCII transmitter at address 10: address character "A",
        // the transmitter device option.
        device.Type = 5;
        device.Protocol = 0;
        device.Parity = 0;
        device.Address = 10;
        WriteNodeHandOff(s, node, device, 1000);
        QCOMPARE(s.SetupString.mid(0, 1), QString("5"));
        QCOMPARE(s.SetupString.mid(7, 1), QString("A"));
        QCOMPARE(s.SetupString.mid(17, 2), QString("30"));
        // Port 1000 = 0x03E8, written as four hex digits.
        QCOMPARE(s.SetupLine2.left(4), QString("03E8"));

        // A Series 2F meter (type 4, device option 1) reads position 2 in its
        // own rate table: 9600 is its index 2, 19200 its index 3; 1200 has
        // no place there, and nothing is written.
        device.Type = 4;
        device.BaudIndex = 5;
        // The return value reports whether anything was written; true here because 9600 has a
        // place in the 2F table.
        QVERIFY(WriteNodeHandOff(s, node, device, 502));
        QCOMPARE(s.SetupString.mid(1, 1), QString("2"));
        QCOMPARE(s.SetupString.mid(17, 1), QString("1"));
        QCOMPARE(s.BaudText(), QString("9600"));
        device.BaudIndex = 6;
        QVERIFY(WriteNodeHandOff(s, node, device, 502));
        QCOMPARE(s.SetupString.mid(1, 1), QString("3"));
        device.BaudIndex = 2;
        const QString before = s.SetupString;
        QVERIFY(!WriteNodeHandOff(s, node, device, 502));
        // A refused hand-off leaves the setup string exactly as it was.
        QCOMPARE(s.SetupString, before);
        // Going back to type 5 with baud index 5 keeps the next write from hitting the 2F rate
        // table, where index 2 was refused.
        device.Type = 5;
        device.BaudIndex = 5;

        // A setup string of the wrong length starts from the node screen's own default.
        s.SetupString = "123";
        // "123" is not 27 characters long, so the write starts from the default string and then
        // lays the device fields over it.
        WriteNodeHandOff(s, node, device, 502);
        QCOMPARE(s.SetupString.size(), 27);
        // Positions 19 to 26 (eight characters) are not overwritten by the device fields here and
        // come out as eight zeros.
        QCOMPARE(s.SetupString.mid(19), QString("00000000"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication; these rules need no widgets.
QTEST_GUILESS_MAIN(TestNodeScreenRules)
#include "test_node_screen_rules.moc"
