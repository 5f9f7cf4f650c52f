// The establish command's choices applied as clicks on the communications
// setup screen, without a port: the link the file records, and choices that
// only a later one makes possible; then the port and rate as clicks on the
// establish screen.
#include "cli/arguments.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

namespace {

// The command words applied to a folder whose Settings.SSS has `line` first:
// whether the command took them (false: refused, the reason in *why), or
// nothing when the folder or the words could not be set up (*why says why).
std::optional<bool> applyWords(const QByteArray& line, const QStringList& words, int serviceMode, gs::SetupState* setup,
                               QString* why)
{
    // The folder lives only for this call, so every result the tests check has to come back
    // through *setup and the returned value.
    QTemporaryDir dir;
    QFile f(dir.filePath("Settings.SSS"));
    if (!f.open(QIODevice::WriteOnly)) {
        *why = f.errorString();
        return std::nullopt;
    }
    f.write(line + "\r\n01F6000000000000F6CB00000000\r\n");
    f.close();

    gs::cli::EstablishArgs args;
    // A parse failure returns nothing rather than false, so the test reports it through
    // QVERIFY2(applied). Every error row must therefore be refused by ApplyEstablishArgs, not by
    // the parser.
    if (!gs::cli::ParseEstablishArgs(words, &args, why)) return std::nullopt;
    gs::AppShell shell;
    shell.Folder = dir.path();
    // Rows with service mode 1 may choose device option 1. With 0 that option is refused, as the
    // last apply row checks.
    shell.ServiceMode = qint16(serviceMode);
    gs::EngineState engine;
    // The notice text is produced but not examined by these tests.
    QString notice;
    return gs::cli::ApplyEstablishArgs(shell, args, *setup, engine, why, &notice);
}

}  // namespace

class TestEstablishArgs : public QObject {
    Q_OBJECT
private slots:
    void apply_data()
    {
        QTest::addColumn<QByteArray>("file");  // line 1 of Settings.SSS
        QTest::addColumn<int>("serviceMode");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("error");   // empty: the choices are taken
        QTest::addColumn<QString>("fields");  // positions 5, 18, 19 afterwards
        QTest::addColumn<int>("halfDuplex");
        // The two lines differ only at position 12, the file's half-duplex flag, and HalfDuplex is
        // expected to follow it whenever no --link is given.
        const QByteArray plain = "150100010010000000000000000";
        const QByteArray halfDuplex = "150100010011000000000000000";
        QTest::newRow("no link given, file records rs232") << plain << 0 << QStringList() << QString() << "000" << 0;
        QTest::newRow("no link given, file records rs485 half duplex")
            << halfDuplex << 0 << QStringList() << QString() << "000" << 1;
        QTest::newRow("link given wins over the file")
            << halfDuplex << 0 << QStringList{"--link", "rs232"} << QString() << "000" << 0;
        // --stop-bits 1.5 comes before the --device 1 that allows it and is still taken, so the
        // choices are judged together, not in the order typed.
        QTest::newRow("1.5 stop bits before the device option that offers them")
            << plain << 1 << QStringList{"--device", "1", "--stop-bits", "1.5"} << QString() << "112" << 0;
        QTest::newRow("1.5 stop bits with rtu and odd parity on device 1")
            << plain << 1
            << QStringList{"--protocol", "modbus-rtu", "--parity", "odd", "--stop-bits", "1.5", "--device", "1"}
            << QString() << "112" << 0;
        QTest::newRow("1.5 stop bits without device 1")
            << plain << 1 << QStringList{"--stop-bits", "1.5"} << "1.5 stop bits cannot be chosen"
            << "000" << 0;
        QTest::newRow("custom ascii with device 1, which has none")
            << plain << 1 << QStringList{"--protocol", "custom-ascii", "--device", "1"}
            << "the protocol 'custom-ascii' cannot be chosen here"
            << "000" << 0;
        QTest::newRow("device 1 without the service mode")
            << plain << 0 << QStringList{"--device", "1", "--stop-bits", "1.5"}
            << "the device option 1 cannot be chosen"
            << "000" << 0;
    }
    void apply()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, serviceMode);
        QFETCH(QStringList, options);
        QFETCH(QString, error);
        gs::SetupState setup;
        QString why;
        const std::optional<bool> applied =
            applyWords(file, QStringList{"--port", "3", "--baud", "9600"} + options, serviceMode, &setup, &why);
        QVERIFY2(applied, qPrintable(why));
        const bool ok = *applied;
        if (!error.isEmpty()) {
            // On a refusal the setup string is printed, to show how far the choices got before the
            // command stopped.
            QVERIFY2(!ok, qPrintable(setup.SetupString));
            QVERIFY2(why.contains(error), qPrintable(why));
            return;
        }
        QVERIFY2(ok, qPrintable(why));
        // The three single-character fields are joined and compared with the column, for example
        // "112" after --device 1 with 1.5 stop bits.
        QTEST(setup.ReadField(5, 1) + setup.ReadField(18, 1) + setup.ReadField(19, 1), "fields");
        QTEST(int(setup.HalfDuplex), "halfDuplex");
    }

    // The port and rate the establish screen writes: a Com option or the
    // other-port box, and any of the ten rates of the recorded device choice.
    void portAndRate_data()
    {
        QTest::addColumn<QByteArray>("file");  // line 1 of Settings.SSS
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<QString>("error");   // empty: the choices are taken
        QTest::addColumn<QString>("fields");  // positions 2..4 afterwards
        QTest::addColumn<int>("commPort");
        // port12 differs from plain at positions 3 and 4. choiceOne differs at positions 18 and
        // 19, the same positions apply reads after --device 1.
        const QByteArray plain = "150100010010000000000000000";
        const QByteArray port12 = "151200010010000000000000000";
        const QByteArray choiceOne = "150100010010000001200000000";
        // Across the rows, positions 3 and 4 take the port as two digits (3 gives "03", 42 gives
        // "42", 0 gives "00"), while position 2 changes with the rate.
        QTest::newRow("com option, standard rate") << plain << "3"
                                                   << "9600" << QString() << "503" << 3;
        QTest::newRow("other port over a recorded one") << port12 << "7"
                                                        << "300" << QString() << "007" << 7;
        QTest::newRow("other-port box") << plain << "42"
                                        << "1200" << QString() << "242" << 42;
        QTest::newRow("port 0 is taken as typed") << port12 << "0"
                                                  << "4800" << QString() << "400" << 0;
        QTest::newRow("a rate the screen hides") << plain << "1"
                                                 << "115200" << QString() << "901" << 1;
        QTest::newRow("device choice 1 rates") << choiceOne << "2"
                                               << "256000" << QString() << "902" << 2;
        // In the two refused rows the fields and commPort columns are never compared, because
        // portAndRate returns right after checking the message.
        QTest::newRow("outside the standard set") << plain << "3"
                                                  << "256000"
                                                  << "the rate 256000 is not one of 300 600 1200"
                                                  << "101" << 1;
        QTest::newRow("outside device choice 1's set") << choiceOne << "3"
                                                       << "300"
                                                       << "the rate 300 is not one of 2400 4800"
                                                       << "101" << 1;
    }
    void portAndRate()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, port);
        QFETCH(QString, baud);
        QFETCH(QString, error);
        gs::SetupState setup;
        QString why;
        const std::optional<bool> applied =
            applyWords(file, QStringList{"--port", port, "--baud", baud}, 1, &setup, &why);
        QVERIFY2(applied, qPrintable(why));
        const bool ok = *applied;
        if (!error.isEmpty()) {
            QVERIFY2(!ok, qPrintable(setup.SetupString));
            QVERIFY2(why.contains(error), qPrintable(why));
            return;
        }
        QVERIFY2(ok, qPrintable(why));
        // ReadField(2, 3) reads the three characters at positions 2 to 4, the same span the fields
        // column describes.
        QTEST(setup.ReadField(2, 3), "fields");
        QTEST(int(setup.CommPort), "commPort");
    }
};

QTEST_GUILESS_MAIN(TestEstablishArgs)
#include "test_establish_args.moc"
