// The port doctor on small built trees of /dev, /sys, /proc, /run and /etc.
#include "common/fake_machine.h"
#include "common/files.h"
#include "protocol/port_doctor.h"
#include "protocol/qt_serial_control.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace gs;
using gs::test::FakeTree;
using gs::test::writeFile;

namespace {

// A by-id link name shared by several tests, so that the links made with byId and the expected
// ById paths agree.
const QString kFtdiId = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1XYZ-if00-port0");

}  // namespace

// Each test builds a FakeTree, a small directory tree standing in for the system paths, and checks
// the PortFinding values the port doctor derives from it. t.at maps a system path into that tree.
class TestPortDoctor : public QObject {
    Q_OBJECT
private slots:
    // One port of each kind: what it is, its number and why, its by-id name,
    // the placeholder ttyS last.
    void eachKind()
    {
        // The setup has a USB FTDI adapter with a by-id link, and an ACM device whose vendor and
        // product ids sit in its parent USB directory. It also has two built-in ttyS ports and a
        // pseudo-terminal that only ComPorts.txt names.
        FakeTree t;
        t.usbAdapter("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K1XYZ");
        t.byId(kFtdiId, "ttyUSB0");
        t.tty("ttyACM0", "/devices/usb1/1-2/1-2:1.0", "cdc_acm", "166:0");
        t.file("/sys/devices/usb1/1-2/idVendor", "2341\n");
        t.file("/sys/devices/usb1/1-2/idProduct", "0043\n");
        t.builtIn("ttyS0", 4);
        // Called with 0 instead of 4. The assertions below expect this port to be the placeholder
        // with no UART.
        t.builtIn("ttyS1", 0);
        t.file("/dev/pts/3", "");
        // The line maps COM7 to the pseudo-terminal's path inside the tree.
        writeFile(t.folder.filePath("ComPorts.txt"), "COM7=" + t.at("/dev/pts/3").toUtf8() + "\n");

        // Five findings in this order: ACM, USB, ttyS0, the COM7 pseudo-terminal, and the
        // placeholder ttyS1 last.
        const QList<PortFinding> all = t.examine();
        QCOMPARE(all.size(), 5);
        // Automatic numbers: adapters first, then ttyS; the file's COM7.
        QCOMPARE(all[0].Device, QString("/dev/ttyACM0"));
        // Automatic numbers run ACM 1, FTDI 2, ttyS0 3 and ttyS1 4, so the placeholder keeps
        // number 4 even though it sorts after COM7.
        QCOMPARE(all[0].Number, 1);
        QCOMPARE(all[0].Type, PortFinding::Kind::UsbAcm);
        QCOMPARE(all[0].Driver, QString("cdc_acm"));
        QCOMPARE(all[0].VendorId + ":" + all[0].ProductId, QString("2341:0043"));

        const PortFinding& ftdi = all[1];
        QCOMPARE(ftdi.Number, 2);
        QCOMPARE(ftdi.NumberSource, PortMap::Source::Automatic);
        QCOMPARE(ftdi.Device, QString("/dev/ttyUSB0"));
        QCOMPARE(ftdi.ById, "/dev/serial/by-id/" + kFtdiId);
        // The map records the by-id path, not /dev/ttyUSB0, which is what lets the number survive
        // a replug (see replugged).
        QCOMPARE(ftdi.MapDevice, ftdi.ById);
        QCOMPARE(ftdi.Description(), QString("FTDI FT232R USB UART (0403:6001, ftdi_sio, serial A10K1XYZ)"));
        QVERIFY(ftdi.Warnings.isEmpty());

        QCOMPARE(all[2].Device, QString("/dev/ttyS0"));
        QCOMPARE(all[2].Number, 3);
        QCOMPARE(all[2].Driver, QString("serial8250"));
        QVERIFY(!all[2].Placeholder);
        QVERIFY(all[2].Warnings.isEmpty());

        QCOMPARE(all[3].Device, QString("/dev/pts/3"));
        // The number comes from the file, not from the automatic count.
        QCOMPARE(all[3].Number, 7);
        QCOMPARE(all[3].NumberSource, PortMap::Source::File);
        QCOMPARE(all[3].Type, PortFinding::Kind::PseudoTerminal);

        // No UART behind ttyS1: marked, sorted last, said on a failure.
        QCOMPARE(all[4].Device, QString("/dev/ttyS1"));
        QCOMPARE(all[4].Number, 4);
        QVERIFY(all[4].Placeholder);
        QCOMPARE(all[4].ProblemSentence(), QString("Com 4 (/dev/ttyS1) has no UART behind it"));
    }

    // Who may open the port, and the exact fix when this user may not: from
    // the device's real owner, group and mode and the user's groups, never
    // repeating advice the user follows, never offering the console.
    void access_data()
    {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<QList<uint>>("processGroups");
        QTest::addColumn<QByteArray>("groupFile");
        QTest::addColumn<QString>("device");  // ttyUSB0, ttyS0, or ttyS0 with the console on it
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("fix");
        QTest::addColumn<QString>("absent");  // not in the text, fix or rule
        // Two versions of /etc/group: one where dialout has no members, and one where the login
        // tech is listed. Group id 20 in processGroups is what puts the current process in
        // dialout.
        const QByteArray outside = "dialout:x:20:\n", inside = "dialout:x:20:anna,tech\n";
        // In dialout in both the file and this process: access works and no fix is offered.
        QTest::newRow("group of this login") << 1000u << 0660u << QList<uint>{1000, 20} << inside << "ttyUSB0"
                                             << "read/write"
                                             << ""
                                             << "";
        QTest::newRow("outside the group") << 1000u << 0660u << QList<uint>{1000} << outside << "ttyUSB0"
                                           << "no access (needs group dialout)"
                                           << "sudo usermod -aG dialout tech"
                                           << "";
        // Listed in /etc/group but not in this process's groups. Logging in again is enough, so
        // usermod must not be suggested.
        QTest::newRow("in the group, not yet in this login")
            << 1000u << 0660u << QList<uint>{1000} << inside << "ttyUSB0"
            << "no access (group dialout: log in again)"
            << "Log out and in again"
            << "usermod";
        // Mode 0600 means group membership alone cannot help. A udev rule must give the port to
        // dialout and tech must join it. Text and Fix are concatenated with no separator, hence
        // "may.Give".
        QTest::newRow("only the owner, outside dialout")
            << 1000u << 0600u << QList<uint>{1000} << outside << "ttyUSB0"
            << "no access"
            << "only root may.Give the port to the group dialout with the udev rule below, then replug the adapter "
               "or restart, and add tech to that group:\nsudo usermod -aG dialout tech"
            << "";
        // Already in dialout in this process, so only the rule and the replug are offered, never
        // usermod again.
        QTest::newRow("only the owner, in dialout: the group is not offered again")
            << 1000u << 0600u << QList<uint>{1000, 20} << inside << "ttyUSB0"
            << "no access"
            << "then replug the adapter or restart.KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\""
            << "usermod";
        QTest::newRow("only the owner, in dialout since this login")
            << 1000u << 0600u << QList<uint>{1000} << inside << "ttyUSB0"
            << "no access"
            << "tech is in that group already: log out and in again."
            << "usermod";
        // A built-in port cannot be replugged, so the advice is to restart the machine.
        QTest::newRow("built-in port of root: restart, not replug")
            << 1000u << 0600u << QList<uint>{1000} << outside << "ttyS0"
            << "no access"
            << "then restart the machine, and add tech to that group"
            << "replug";
        // With the console on ttyS0 no group is offered at all, even to a member of dialout.
        QTest::newRow("the console: never offered to a group")
            << 1000u << 0600u << QList<uint>{1000, 20} << inside << "console"
            << "no access"
            << "only root may, and the kernel console runs on it.It is not a port for a meter"
            << "dialout";
        // uid 0 gets read/write whatever the mode is.
        QTest::newRow("root") << 0u << 0600u << QList<uint>{0} << outside << "ttyUSB0"
                              << "read/write"
                              << ""
                              << "";
    }
    void access()
    {
        QFETCH(uint, uid);
        QFETCH(uint, mode);
        QFETCH(QList<uint>, processGroups);
        QFETCH(QByteArray, groupFile);
        QFETCH(QString, device);
        FakeTree t;
        t.env.Uid = uid;
        t.env.ProcessGroups = processGroups;
        t.file("/etc/group", "root:x:0:\n" + groupFile);
        // The only port in the tree gets number 1, hence "Com 1".
        QString node = "/dev/ttyUSB0", label = "Com 1 (/dev/ttyUSB0)";
        if (device == "ttyUSB0") {
            t.usbAdapter("ttyUSB0", 1, "1a86", "7523", "ch341-uart", "", "USB Serial", "");
        } else {
            t.builtIn("ttyS0", 4);
            // The console flag file in sysfs is what makes ttyS0 the console in the "console" row.
            if (device == "console") t.file("/sys/class/tty/ttyS0/console", "Y\n");
            node = "/dev/ttyS0";
            label = "Com 1 (/dev/ttyS0)";
        }
        // Owner root in every row. The group is 20 for the USB node and 0 for ttyS0, and the mode
        // comes from the row.
        t.owners[node] = {0, device == "ttyUSB0" ? 20u : 0u, mode};
        const PortFinding f = t.only(node);
        QTEST(f.AccessText(), "access");
        QFETCH(QString, fix);
        QFETCH(QString, absent);
        PortWarning w;
        // has reports whether a Permission warning exists and copies it into w. That warning must
        // exist exactly when the row expects a fix.
        QCOMPARE(FakeTree::has(f, PortWarning::Kind::Permission, &w), !fix.isEmpty());
        if (!fix.isEmpty()) {
            // The check runs over warning text, fix and udev rule joined together, which is why
            // one expected string can span the join between Text and Fix.
            const QString all = w.Text + w.Fix + w.UdevRule;
            QVERIFY2(all.contains(fix), qPrintable(all));
            if (!absent.isEmpty()) QVERIFY2(!all.contains(absent), qPrintable(all));
            QVERIFY(f.ProblemSentence().startsWith(label + " may not be opened"));
        }
        // A refused open says the same on one line, without the COM number.
        const QString advice = PermissionAdvice(t.at(node), t.env);
        QCOMPARE(advice.isEmpty(), fix.isEmpty());
        QVERIFY2(!advice.contains(u'\n') && (absent.isEmpty() || !advice.contains(absent)), qPrintable(advice));
        if (!fix.isEmpty()) QVERIFY2(advice.startsWith(node + " may not be opened"), qPrintable(advice));
    }

    // A simulator's pseudo-terminal of another user: no group or udev rule
    // helps, the far end must run as this user.
    void pseudoTerminalOfAnotherUser()
    {
        FakeTree t;
        // /etc/passwd lets the finding name the owner of uid 1001 as anna in the warning.
        t.file("/etc/passwd", "tech:x:1000:1000::/home/tech:/bin/sh\nanna:x:1001:1001::/home/anna:/bin/sh\n");
        t.file("/dev/pts/2", "");
        // The pseudo-terminal belongs to uid 1001, not to the test's user, so a Permission warning
        // must appear without any udev rule.
        t.owners["/dev/pts/2"] = {1001, 5, 0620};
        writeFile(t.folder.filePath("ComPorts.txt"), "COM2=" + t.at("/dev/pts/2").toUtf8() + "\n");
        const PortFinding f = t.only("/dev/pts/2");
        PortWarning w;
        QVERIFY(FakeTree::has(f, PortWarning::Kind::Permission, &w));
        QCOMPARE(w.Text, QString("Com 2 (/dev/pts/2) may not be opened by tech: the pseudo-terminal belongs to anna."));
        QVERIFY(w.UdevRule.isEmpty());
    }

    // Holders from open file handles and lock files; the failure names the
    // holder; a pseudo-terminal's own far end is no trouble.
    void holders()
    {
        // ttyUSB0 is held through an open handle, and ttyUSB1 only through a lock file whose PID
        // belongs to minicom. ttyUSB2 is held by this program and also has a stale lock. pts/5 is
        // held by the simulator at its far end.
        FakeTree t;
        t.usbAdapter("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A1");
        t.byId(kFtdiId, "ttyUSB0");
        t.usbAdapter("ttyUSB1", 2, "067b", "2303", "pl2303", "Prolific", "USB-Serial", "");
        t.usbAdapter("ttyUSB2", 3, "067b", "2303", "pl2303", "Prolific", "USB-Serial", "");
        t.file("/dev/pts/5", "");
        writeFile(t.folder.filePath("ComPorts.txt"), "COM9=" + t.at("/dev/pts/5").toUtf8() + "\n");
        t.process(812, "ModemManager", {"/dev/ttyUSB0", "/dev/null"});
        t.process(900, "minicom");
        t.process(950, "meter_sim", {"/dev/pts/5"});
        t.process(4000, "gaugeset", {"/dev/ttyUSB2"});
        // The lock file holds the PID right-aligned in ten characters with a newline, so the
        // reader must skip the padding.
        t.file("/run/lock/LCK..ttyUSB1", "       900\n");
        // A lock under /var/lock is read as well as one under /run/lock. No process 7777 exists,
        // so this lock counts as stale.
        t.file("/var/lock/LCK..ttyUSB2", "      7777\n");  // that process has ended

        const PortFinding held = t.only("/dev/ttyUSB0");
        QCOMPARE(held.HolderText(), QString("ModemManager (PID 812)"));
        QCOMPARE(held.ProblemSentence(), QString("Com 1 (/dev/ttyUSB0) is held open by ModemManager (PID 812)"));
        // The lookup the failure line uses, by the map's by-id path or the node.
        for (const QString& device : {t.at("/dev/serial/by-id/" + kFtdiId), t.at("/dev/ttyUSB0")})
            QCOMPARE(KnownPortProblem(t.folder.path(), device, t.env), held.ProblemSentence());

        const PortFinding locked = t.only("/dev/ttyUSB1");
        QCOMPARE(locked.HolderText(), QString("minicom (PID 900, lock file)"));
        QCOMPARE(locked.ProblemSentence(), QString("Com 2 (/dev/ttyUSB1) is held open by minicom (PID 900)"));

        const PortFinding own = t.only("/dev/ttyUSB2");
        // The program's own handle is labelled, and the dead lock is reported separately.
        QCOMPARE(own.HolderText(), QString("gaugeset (PID 4000, this program); stale lock of PID 7777"));
        PortWarning stale;
        QVERIFY(FakeTree::has(own, PortWarning::Kind::Held, &stale));
        // A stale lock gets a fix that removes that exact file.
        QVERIFY(stale.Fix.contains("sudo rm /var/lock/LCK..ttyUSB2"));

        const PortFinding pty = t.only("/dev/pts/5");
        QCOMPARE(pty.HolderText(), QString("meter_sim (PID 950)"));
        // A pseudo-terminal held only by its far end yields no warning and no problem sentence.
        QVERIFY(pty.Warnings.isEmpty());
        QCOMPARE(KnownPortProblem(t.folder.path(), t.at("/dev/pts/5"), t.env), QString());
    }

    // A process name and the adapter's USB strings are the machine's text:
    // control characters in them come out escaped wherever they are shown
    // (table cells, the failure sentence, JSON). A crowd of holders is named
    // up to ten, the rest counted.
    void machineTextEscapedAndHoldersCapped()
    {
        FakeTree t;
        // The vendor, product and serial strings contain control characters. Expected output shows
        // each one as \xNN, for example \r becoming \x0D.
        t.usbAdapter("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FT\x1b[2JDI", "UART\xc2\x9b", "A1\rEVIL");
        t.process(100, "\x1b]0;PWNED\x07\x1b[2J", {"/dev/ttyUSB0"});
        // 24 more holders after PID 100 make 25 in total.
        for (int pid = 1001; pid <= 1024; ++pid) t.process(pid, "crowd", {"/dev/ttyUSB0"});

        const PortFinding f = t.only("/dev/ttyUSB0");
        QCOMPARE(f.Serial, QString("A1\\x0DEVIL"));
        QCOMPARE(f.Description(), QString("FT\\x1B[2JDI UART\\x9B (0403:6001, ftdi_sio, serial A1\\x0DEVIL)"));
        QCOMPARE(f.Holders.size(), 25);
        const QString holders = f.HolderText();
        QVERIFY2(holders.startsWith("\\x1B]0;PWNED\\x07\\x1B[2J (PID 100); crowd (PID 1001); "), qPrintable(holders));
        // Ten holders are named (PID 100 and 1001 to 1009) and the other 25 - 10 = 15 are counted.
        QVERIFY2(holders.endsWith("crowd (PID 1009); and 15 more"), qPrintable(holders));
        const QString sentence = KnownPortProblem(t.folder.path(), t.at("/dev/ttyUSB0"), t.env);
        // The failure sentence uses ", and 15 more" where the holder text uses "; and".
        QVERIFY2(sentence.endsWith("crowd (PID 1009), and 15 more"), qPrintable(sentence));
        QVERIFY2(sentence.contains("\\x1B]0;PWNED\\x07\\x1B[2J (PID 100)"), qPrintable(sentence));
        PortWarning held;
        QVERIFY(FakeTree::has(f, PortWarning::Kind::Held, &held));
        // The kill command lists the same ten PIDs and then counts the rest.
        QVERIFY2(held.Fix.contains("kill 100 1001 1002 1003 1004 1005 1006 1007 1008 1009\n(and 15 more"),
                 qPrintable(held.Fix));
        const QByteArray json = PortFindingsJson({f});
        // The JSON carries the already-escaped text, with its backslash doubled by JSON, and never
        // a raw escape character. So escaping happens before encoding.
        QVERIFY(!json.contains("\\u001b") && json.contains("A1\\\\x0DEVIL"));
        // Matches the C0 controls, DEL and the C1 range. None of the four shown texts may contain
        // any of them.
        static const QRegularExpression control(QStringLiteral("[\\x00-\\x1F\\x7F-\\x9F]"));
        for (const QString& text : {holders, sentence, f.Description(), held.Text})
            QVERIFY2(!text.contains(control), qPrintable(text));
    }

    // What gets in the way: ModemManager, brltty, the FTDI latency timer.
    void obstacles_data()
    {
        // setUp is a keyword that obstacles() tests by prefix or equality to build the case.
        // warning is -1 when no warning is expected.
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<int>("warning");  // PortWarning::Kind, -1 none
        QTest::addColumn<QString>("fix");
        // The expected ModemManager fix is a udev rule that matches this adapter's 1a86:7523 ids.
        QTest::newRow("ModemManager probes") << "mm" << int(PortWarning::Kind::ModemManager)
                                             << "ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
                                                "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
        QTest::newRow("ModemManager told to ignore") << "mm ignored" << -1 << "";
        QTest::newRow("brltty claims CH341")
            << "brltty" << int(PortWarning::Kind::Brltty) << "sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules";
        QTest::newRow("brltty rule masked") << "brltty masked" << -1 << "";
        QTest::newRow("brltty without this id") << "brltty other" << -1 << "";
        QTest::newRow("FTDI latency 16") << "latency 16" << int(PortWarning::Kind::Latency)
                                         << "echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
        QTest::newRow("FTDI latency 1") << "latency 1" << -1 << "";
    }
    void obstacles()
    {
        QFETCH(QString, setUp);
        QFETCH(int, warning);
        FakeTree t;
        t.usbAdapter("ttyUSB0", 1, "1a86", "7523", "ch341-uart", "", "USB Serial", "");
        if (setUp.startsWith("mm")) t.process(812, "ModemManager");
        // The adapter's udev data already carries ID_MM_DEVICE_IGNORE=1, so a running ModemManager
        // alone raises no warning.
        if (setUp == "mm ignored") t.file("/run/udev/data/c188:0", "E:ID_VENDOR_ID=1a86\nE:ID_MM_DEVICE_IGNORE=1\n");
        if (setUp.startsWith("brltty")) {
            // The brltty rules file matches either this adapter's 1a86/7523 or another id, in the
            // "brltty other" row.
            t.file("/usr/lib/udev/rules.d/85-brltty.rules",
                   "# Device: 1A86:7523\nENV{PRODUCT}==\"" +
                       QByteArray(setUp == "brltty other" ? "403/6001" : "1a86/7523") +
                       "/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n");
            // A rule of the same name under /etc/udev linked to /dev/null counts as masked and
            // removes the warning.
            if (setUp == "brltty masked") t.link("/dev/null", "/etc/udev/rules.d/85-brltty.rules");
        }
        if (setUp.startsWith("latency"))
            t.file("/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", setUp.mid(8).toUtf8() + "\n");

        const PortFinding f = t.only("/dev/ttyUSB0");
        if (warning < 0) {
            QVERIFY2(f.Warnings.isEmpty(), qPrintable(f.ProblemSentence()));
            return;
        }
        // Exactly one warning, and its Fix or UdevRule must contain the row's fix.
        QCOMPARE(f.Warnings.size(), 1);
        QCOMPARE(int(f.Warnings[0].Type), warning);
        QFETCH(QString, fix);
        QVERIFY2((f.Warnings[0].Fix + "\n" + f.Warnings[0].UdevRule).contains(fix), qPrintable(f.Warnings[0].Fix));
        QVERIFY(f.ProblemSentence().contains("Com 1 (/dev/ttyUSB0)"));
    }

    // A replugged adapter comes back as ttyUSB1: the COM number that names
    // its by-id link and the by-id name stay, the node moves.
    void replugged()
    {
        FakeTree t;
        t.builtIn("ttyS0", 4);
        t.usbAdapter("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K1XYZ");
        t.byId(kFtdiId, "ttyUSB0");
        // COM4 is tied to the by-id link rather than the node, so the number follows the adapter.
        writeFile(t.folder.filePath("ComPorts.txt"), "COM4=" + t.at("/dev/serial/by-id/" + kFtdiId).toUtf8() + "\n");
        const PortFinding before = t.only("/dev/ttyUSB0");
        QCOMPARE(before.Number, 4);

        // Unplugged, then back on another node (another adapter kept ttyUSB0).
        QVERIFY(QFile::remove(t.at("/dev/ttyUSB0")));
        QVERIFY(QDir(t.at("/sys/class/tty/ttyUSB0")).removeRecursively());
        t.usbAdapter("ttyUSB1", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A10K1XYZ");
        t.byId(kFtdiId, "ttyUSB1");
        const PortFinding after = t.only("/dev/ttyUSB1");
        QCOMPARE(after.Number, 4);
        QCOMPARE(after.NumberSource, PortMap::Source::File);
        QCOMPARE(after.ById, before.ById);
        QCOMPARE(after.Serial, QString("A10K1XYZ"));
        // Looking up a node that no longer exists returns a finding with an empty Device.
        QVERIFY(t.only("/dev/ttyUSB0").Device.isEmpty());

        // And unplugged for good: the file's line points nowhere.
        QVERIFY(QFile::remove(t.at("/dev/ttyUSB1")));
        // What remains is ttyS0 plus the COM4 line of the file. That line is reported as not
        // present, under its by-id path.
        const QList<PortFinding> gone = t.examine();
        QCOMPARE(gone.size(), 2);
        QVERIFY(!gone[1].Present);
        QCOMPARE(gone[1].ProblemSentence(), "Com 4 (/dev/serial/by-id/" + kFtdiId + ") does not exist");
    }

    // The findings as JSON, one object per port.
    void json()
    {
        FakeTree t;
        // Group 20 is missing from this process's groups, so the permission warning comes first
        // and the latency warning second.
        t.env.ProcessGroups = {1000};
        t.usbAdapter("ttyUSB0", 1, "0403", "6001", "ftdi_sio", "FTDI", "FT232R USB UART", "A1");
        t.file("/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16\n");
        const QJsonArray ports = QJsonDocument::fromJson(PortFindingsJson(t.examine())).array();
        QCOMPARE(ports.size(), 1);
        const QJsonObject o = ports[0].toObject();
        QCOMPARE(o["com"].toInt(), 1);
        QCOMPARE(o["numberFrom"].toString(), QString("automatic"));
        QCOMPARE(o["device"].toString(), QString("/dev/ttyUSB0"));
        QCOMPARE(o["vendorId"].toString(), QString("0403"));
        QCOMPARE(o["access"].toString(), QString("no access (needs group dialout)"));
        QCOMPARE(o["warnings"].toArray().size(), 2);
        QVERIFY(o["warnings"].toArray()[1].toObject()["udevRule"].toString().contains("latency_timer"));
    }

    // The ports a search, an automatic number and the loop-back test keep
    // away from: the kernel console (by its flag or the active list), a
    // login waiting on the port; the loop-back test also any port another
    // program holds, by handle or by a live lock, not this program or a
    // stale lock.
    void reservedAndHeld()
    {
        // The setup has one port for each reason. ttyS0 has its console flag set, a login waits on
        // ttyS1, and ttyS2 has the flag cleared. ttyUSB0 is in the active console list, ttyUSB1 is
        // held by a handle, ttyUSB2 by a live lock, and ttyUSB3 by this program plus a stale lock.
        FakeTree t;
        t.builtIn("ttyS0", 4);
        t.file("/sys/class/tty/ttyS0/console", "Y\n");
        t.builtIn("ttyS1", 4);
        t.process(612, "agetty");
        // The explicit length keeps the NUL separators. A plain char* constructor would stop at
        // the first one.
        t.file("/proc/612/cmdline", QByteArray("/sbin/agetty\0-L\0ttyS1\0vt100\0", 29));
        t.builtIn("ttyS2", 4);
        t.file("/sys/class/tty/ttyS2/console", "N\n");
        t.usbAdapter("ttyUSB0", 1, "067b", "2303", "pl2303", "Prolific", "USB-Serial", "");
        t.file("/sys/class/tty/console/active", "tty0 ttyUSB0\n");
        t.usbAdapter("ttyUSB1", 2, "067b", "2303", "pl2303", "Prolific", "USB-Serial", "");
        t.process(900, "deviceprog", {"/dev/ttyUSB1"});
        t.usbAdapter("ttyUSB2", 3, "067b", "2303", "pl2303", "Prolific", "USB-Serial", "");
        t.process(901, "minicom");
        t.file("/run/lock/LCK..ttyUSB2", "       901\n");
        t.usbAdapter("ttyUSB3", 4, "067b", "2303", "pl2303", "Prolific", "USB-Serial", "");
        t.process(4000, "gaugeset", {"/dev/ttyUSB3"});
        t.file("/var/lock/LCK..ttyUSB3", "      7777\n");

        const QString console("the kernel console runs on it");
        const struct {
            const char* device;
            QString reserved, loopRefusal;
        } rows[] = {
            {"/dev/ttyS0", console, "not tested: " + console},
            {"/dev/ttyS1", "a login (agetty, PID 612) waits on it",
             "not tested: a login (agetty, PID 612) waits on it"},
            {"/dev/ttyS2", "", ""},
            {"/dev/ttyUSB0", console, "not tested: " + console},
            {"/dev/ttyUSB1", "", "not tested: held open by deviceprog (PID 900)"},
            {"/dev/ttyUSB2", "", "not tested: held open by minicom (PID 901)"},
            {"/dev/ttyUSB3", "", ""},
        };
        // Reserved, the Console flag and ReservedPortReason must all agree for each row. Ports
        // held by other programs are not reserved but are still refused by the loop-back test.
        for (const auto& row : rows) {
            const PortFinding f = t.only(row.device);
            QCOMPARE(f.Device, QString(row.device));
            QCOMPARE(f.Reserved, row.reserved);
            QCOMPARE(f.Console, row.reserved == console);
            QCOMPARE(ReservedPortReason(t.at(row.device), t.env), row.reserved);
            QCOMPARE(f.LoopTestRefusal(), row.loopRefusal);
        }
    }

    // The real serial control never opens the console for a number nobody
    // chose: the automatic numbering, also where ComPorts.txt cannot be
    // read. A line of ComPorts.txt naming it, or scan --console-ok, is a
    // deliberate choice (the fake node then fails as a file, not a port).
    void automaticNumberNeverOpensTheConsole_data()
    {
        // comPorts is written to ComPorts.txt when it is not empty. allowed is passed to
        // AllowReservedPorts, and refused says whether the open must fail as Reserved.
        QTest::addColumn<QByteArray>("comPorts");  // "fifo" for a FIFO
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("automatic") << QByteArray() << false << true;
        QTest::newRow("ComPorts.txt a FIFO") << QByteArray("fifo") << false << true;
        // A file this size is treated like an unreadable one, so COM1 stays automatic and is
        // refused.
        QTest::newRow("ComPorts.txt too large") << QByteArray(128 * 1024, '#') << false << true;
        // Naming the port in the file makes it a deliberate choice, so the open proceeds.
        QTest::newRow("named in ComPorts.txt") << QByteArray("COM1=<dev>/ttyS0\n") << false << false;
        QTest::newRow("--console-ok") << QByteArray() << true << false;
    }
    void automaticNumberNeverOpensTheConsole()
    {
        QFETCH(QByteArray, comPorts);
        QFETCH(bool, allowed);
        QFETCH(bool, refused);
        FakeTree t;
        t.builtIn("ttyS0", 4);
        t.file("/sys/class/tty/ttyS0/console", "Y\n");
        const QString file = t.folder.filePath("ComPorts.txt");
        if (comPorts == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else if (!comPorts.isEmpty())
            writeFile(file, QByteArray(comPorts).replace("<dev>", t.at("/dev").toUtf8()));
        // This is a global switch. It is reset right after the open, before any check can fail, so
        // it cannot leak into later tests.
        AllowReservedPorts(allowed);
        // Built on the test folder and the tree's /dev, so COM1 resolves to the fake console node.
        QtSerialControl port(t.folder.path(), t.at("/dev"));
        port.SetCommPort(1);
        port.SetSettings(LineFormat{});
        const bool opened = port.SetPortOpen(true);
        AllowReservedPorts(false);
        // The open fails in every row: either it is refused as Reserved, or the fake node is a
        // regular file and fails as NotSerial.
        QVERIFY(!opened);
        const PortFailure failure = port.Failure();
        QCOMPARE(failure.kind == PortFailure::Kind::Reserved, refused);
        if (refused)
            QCOMPARE(failure.reason, QString("COM1 (%1) was numbered automatically and is not opened: the kernel "
                                             "console runs on it. Name it in ComPorts.txt (\"COM1=%1\") to use "
                                             "it anyway.")
                                         .arg(t.at("/dev/ttyS0")));
        else
            QCOMPARE(failure.kind, PortFailure::Kind::NotSerial);
    }

    // The loop-back test on a pseudo-terminal: an echoing far end, a silent one.
    void loopTest()
    {
        for (bool echo : {true, false}) {
            // A real pseudo-terminal pair. The thread below plays the far end on the master side,
            // while LoopTest opens the slave by path.
            const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
            QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
            const QString slave = QString::fromLocal8Bit(::ptsname(master));
            std::atomic<bool> done{false};
            std::thread far([&] {
                // Bounded: ends with the test or after two seconds.
                for (int i = 0; i < 200 && !done; ++i) {
                    pollfd p{master, POLLIN, 0};
                    const int ready = ::poll(&p, 1, 10);
                    // No slave open yet (the test checks the device before it
                    // opens it): the master reports a hang-up at once, so
                    // wait out the step to keep the bound in time.
                    if (ready > 0 && !(p.revents & POLLIN)) ::usleep(10000);
                    // Skips timeouts and hang-ups; only readable data goes on to the read.
                    if (ready <= 0 || !(p.revents & POLLIN)) continue;
                    char buf[256];
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    // In echo mode the bytes go back unchanged, and in silent mode they are
                    // dropped.
                    if (n > 0 && echo) (void)!::write(master, buf, size_t(n));
                }
            });
            const QString result = PortDoctor::LoopTest(slave, 500);
            // done is set before the join so the thread leaves its loop.
            done = true;
            far.join();
            ::close(master);
            QVERIFY2(result.startsWith(echo ? "echoes what is sent" : "nothing comes back"), qPrintable(result));
        }
        // A path that does not exist must give the "cannot be opened" answer.
        QVERIFY(PortDoctor::LoopTest("/nonexistent/ttyUSB9", 50).startsWith("cannot be opened"));
    }
};

// main builds a QCoreApplication. The .moc include is required because the Q_OBJECT class lives in
// this .cpp.
QTEST_GUILESS_MAIN(TestPortDoctor)
#include "test_port_doctor.moc"
