// The node password screen driven by clicks, offscreen, in front of the node
// setup screen connected to a simulated, password-protected node.
#define RIG_SUBNET 94
#include "node_rig.h"

using namespace rig;

namespace {

// A rig with one node protected by "Secret7", connected, with a Put of the
// serial settings waiting behind the password screen.
struct Protected {
    // Every node in this rig gets the same password; the index is ignored because the rig has only
    // one node.
    Rig r{1, [](int, gs::nodesim::NodeConfig& c) { c.Password = "Secret7"; }};

    // Discovers the one node, connects, picks baud index 6 and asks for a Put of the serial
    // settings; because the node is protected, the Put stops at the password form, and Open
    // reports whether that form is up. It returns false if discovery or connecting does not finish
    // within the rig's waits.
    bool Open()
    {
        if (!r.ShowAndDiscover(1) || !r.Connect(0)) return false;
        // Emitting activated directly gives the model an operator's choice of index 6 without
        // opening the combo's popup.
        emit r.Find<QComboBox>("cboBaud")->activated(6);
        r.Click("cmdPutSP");
        return r.Password().isVisible();
    }
    // Reads the baud index held by the simulated node itself, so checks see what reached the node,
    // not what the screen shows; it stays 5 until a Put is accepted.
    int Baud() const { return r.sim.Config(0).Serial.BaudIndex; }
};

}  // namespace

// Each slot builds its own Protected rig, so no node state, password or message carries over from
// one test to the next.
class TestFrmPassword : public QObject {
    Q_OBJECT
private slots:
    void controls()
    {
        Protected p;
        QVERIFY(p.Open());
        Rig& r = p.r;
        QCOMPARE(r.Password().windowTitle(), QString("Node Password Entry"));
        QCOMPARE(r.Find<QLabel>("lblTitle")->text(),
                 QString("Enter Node Password to make configuration changes to Node"));
        // The label's spacing is compared exactly: five leading blanks, then 34 blanks between the
        // two phrases.
        QCOMPARE(r.Find<QLabel>("lblER")->text(), QString("     Enter and Re-Enter Node Password") + QString(34, ' ') +
                                                      "(up to 16 alphanumeric case-sensitive characters)");
        // The re-entry box starts out holding a single blank, not an empty string.
        QCOMPARE(r.Find<QLineEdit>("txtReEnter")->text(), QString(" "));
        QCOMPARE(r.Find<QCheckBox>("chkNoProtect")->text(), QString("Do not use Node Password protection"));
        QCOMPARE(r.Find<QPushButton>("cmdChange")->text(), QString("Change Node Password"));

        // At most 16 characters, each shown as "*".
        auto* box = r.Find<QLineEdit>("txtPassword");
        // Seventeen characters are typed; the sixteen-character limit drops the final X.
        r.Type("txtPassword", "Abcdef0123456789X");
        QCOMPARE(box->text(), QString("Abcdef0123456789"));
        QCOMPARE(box->displayText(), QString(16, '*'));
        QCOMPARE(r.Find<QLabel>("lblForgot")->text(), QString("Password limited to 16 characters)"));
        QCOMPARE(r.Find<QLineEdit>("txtReEnter")->maxLength(), 16);
        QCOMPARE(r.Find<QLineEdit>("txtReEnter")->echoMode(), QLineEdit::Password);

        // Exit: no change reaches the node.
        r.Click("cmdExit");
        QVERIFY(!r.Password().isVisible());
        // Waits 200 ms of virtual time, so a Put, had one been sent, would have reached the node
        // before its baud is read.
        QTest::qWait(200);
        QCOMPARE(p.Baud(), 5);
    }

    void forgotten()
    {
        Protected p;
        QVERIFY(p.Open());
        // chkForgot only raises the recovery message; the password form stays open afterwards.
        QTest::mouseClick(p.r.Find<QCheckBox>("chkForgot"), Qt::LeftButton);
        QCOMPARE(p.r.sink.LastTitle(), QString("Password Recovery"));
        QVERIFY(p.r.sink.Last().startsWith("If you have forgotten your password, call the factory number|"));
        QVERIFY(p.r.Password().isVisible());
    }

    void changeNeedsCurrent()
    {
        Protected p;
        QVERIFY(p.Open());
        // Clearing the box first means cmdChange finds no current password to check.
        p.r.Type("txtPassword", "");
        p.r.Click("cmdChange");
        QCOMPARE(p.r.sink.Last(), QString("The current Password must be entered before it can be changed."));
        QCOMPARE(p.r.sink.LastTitle(), QString("Enter Password"));
    }

    // Each row gives the new password, its confirmation and the one message expected; in "abc_ef"
    // the underscore is character 4, counting from 1.
    void newPasswordRefused_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << ""
                               << "No Password entered.|It must contain from 1 to 16 alphanumeric characters.";
        QTest::newRow("underscore at 4") << "abc_ef"
                                         << "abc_ef"
                                         << "Character #4 not an alphanumeric character.";
        QTest::newRow("one differs") << "NewPass99"
                                     << "NewPass98"
                                     << "Confirm Password discrepancy. Re-enter Passwords.";
    }
    // Enters the correct current password, switches to change mode, then offers a pair the screen
    // must turn down on its own.
    void newPasswordRefused()
    {
        QFETCH(QString, next);
        QFETCH(QString, confirm);
        QFETCH(QString, message);
        Protected p;
        QVERIFY(p.Open());
        p.r.Type("txtPassword", "Secret7");
        // With the right current password, cmdChange empties txtPassword so that the new one can
        // be typed, as changePassword checks.
        p.r.Click("cmdChange");
        p.r.Type("txtPassword", next);
        p.r.Type("txtReEnter", confirm);
        p.r.Click("cmdContinue");
        QCOMPARE(p.r.sink.Last(), message);
        // Refused before sending: nothing is under way and nothing changed.
        QVERIFY(!p.r.screens->Client().Busy());
        QVERIFY(p.r.Password().isVisible());
        QCOMPARE(p.Baud(), 5);
    }

    void changePassword()
    {
        Protected p;
        QVERIFY(p.Open());
        Rig& r = p.r;
        r.Type("txtPassword", "Secret7");
        r.Click("cmdChange");
        QCOMPARE(r.Find<QLineEdit>("txtPassword")->text(), QString());
        r.Type("txtPassword", "NewPass99");
        r.Type("txtReEnter", "NewPass99");
        r.Click("cmdContinue");
        // The change is accepted and the waiting Put goes ahead.
        QVERIFY(QTest::qWaitFor([&] { return p.Baud() == 6; }, 3000));
        QVERIFY(!r.Password().isVisible());

        // After reconnecting only the new password opens the node.
        r.Model().Disconnect();
        QVERIFY(r.Connect(0));
        emit r.Find<QComboBox>("cboBaud")->activated(4);
        r.Click("cmdPutSP");
        QVERIFY(r.Password().isVisible());
        r.EnterPassword("Secret7");
        // The old password now draws a Password Error from the node, and the form stays up for
        // another try.
        QVERIFY(QTest::qWaitFor([&] { return r.sink.Count("Password Error") == 1; }, 3000));
        r.EnterPassword("NewPass99");
        QVERIFY(QTest::qWaitFor([&] { return p.Baud() == 4; }, 3000));
    }

    void protectionOff()
    {
        Protected p;
        QVERIFY(p.Open());
        p.r.Type("txtPassword", "Secret7");
        // With the box checked, Continue authenticates with Secret7 and also clears protection;
        // the waiting Put still goes through.
        QTest::mouseClick(p.r.Find<QCheckBox>("chkNoProtect"), Qt::LeftButton);
        p.r.Click("cmdContinue");
        QVERIFY(QTest::qWaitFor([&] { return p.Baud() == 6; }, 3000));
        QVERIFY(p.r.sim.Config(0).Password.isEmpty());
    }
};

// QTEST_MAIN creates the application and runs each private slot in turn; the moc include supplies
// the Q_OBJECT code for a class that is defined in a .cpp file.
QTEST_MAIN(TestFrmPassword)
#include "test_frm_password.moc"
