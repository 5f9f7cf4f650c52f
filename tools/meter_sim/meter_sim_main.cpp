// meter_sim: one simulated meter on a pseudo-terminal, or a line of several.
//
//   meter_sim [options] [--bus-meter SPEC ...]
//
// --bus-meter puts another meter on the same line (an RS-485 bus), e.g.
//   --bus-meter address=12,type=2,revision=54,turnaround=9
// (keys: protocol, address, ascii-address, type, revision, parity, baud,
// turnaround; unset keys take the first meter's values). Every meter hears
// every request; answers that overlap on the wire mix (line_mix.h).
//
// Opens a pseudo-terminal, prints the path of its device on the first line of
// standard output, and answers on it as the configured meter until it is
// ended (SIGTERM, SIGINT). Point a COM number at the path in ComPorts.txt:
//
//   COM3=/dev/pts/7
//
// The answers are paced as on a real line: the wire time of the request at
// the rate the program opened the port with, the meter's turnaround, the
// wire time of the reply.
#include "meter_sim/line_mix.h"
#include "meter_sim/simulated_meter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

using namespace gs::sim;

namespace {

char g_linkPath[4096] = {0};

void onSignal(int)
{
    if (g_linkPath[0]) ::unlink(g_linkPath);
    ::_exit(0);
}

qint32 speedValue(speed_t s)
{
    switch (s) {
        case B300:
            return 300;
        case B600:
            return 600;
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

// The line format the program on the other side has set, and its bits per
// character.
struct Line {
    qint32 baud = 0;
    int bitsPerChar = 10;
};

Line lineOf(int slaveFd)
{
    Line line;
    termios t{};
    if (slaveFd < 0 || ::tcgetattr(slaveFd, &t) != 0) return line;
    line.baud = speedValue(::cfgetospeed(&t));
    int data = 8;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            data = 5;
            break;
        case CS6:
            data = 6;
            break;
        case CS7:
            data = 7;
            break;
        default:
            data = 8;
            break;
    }
    line.bitsPerChar = 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    return line;
}

void writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    int tries = 0;
    while (done < bytes.size() && tries < 1000) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else
            ++tries, ::usleep(1000);
    }
}

// Another meter of the line, from "key=value,key=value"; false on a bad key
// or value.
bool parseBusMeter(const QString& spec, const MeterConfig& base, int baseTurnaround, MeterConfig* out, int* turnaround)
{
    *out = base;
    *turnaround = baseTurnaround;
    bool asciiSet = false;
    for (const QString& pair : spec.split(u',', Qt::SkipEmptyParts)) {
        const QString key = pair.section(u'=', 0, 0).trimmed();
        const QString value = pair.section(u'=', 1).trimmed();
        bool ok = true;
        if (key == u"protocol") {
            ok = ParseProtocol(value, &out->protocol);
        } else if (key == u"address") {
            out->modbusAddress = value.toInt(&ok);
        } else if (key == u"ascii-address") {
            out->asciiAddress = value.toInt(&ok) & 31;
            asciiSet = true;
        } else if (key == u"type") {
            out->typeCode = value.toInt(&ok);
        } else if (key == u"revision") {
            out->revision = value.toInt(&ok);
        } else if (key == u"parity") {
            out->parity = value == u"odd" ? 1 : value == u"even" ? 2 : 0;
            ok = value == u"odd" || value == u"even" || value == u"none";
        } else if (key == u"baud") {
            out->baud = value.toInt(&ok);
        } else if (key == u"turnaround") {
            *turnaround = value.toInt(&ok);
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    if (!asciiSet) out->asciiAddress = out->modbusAddress & 31;
    // The address word names the same address.
    out->addressWordHigh = (base.addressWordHigh & ~31) | out->asciiAddress;
    return true;
}

void logFrame(bool enabled, const QElapsedTimer& t, const char* dir, const QByteArray& bytes)
{
    if (!enabled || bytes.isEmpty()) return;
    std::fprintf(stderr, "%8lld %s %s\n", static_cast<long long>(t.elapsed()), dir, bytes.toHex(' ').constData());
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("One simulated meter on a pseudo-terminal, or a line of several."));
    p.addHelpOption();
    const QCommandLineOption protocol("protocol", "custom-ascii, modbus-rtu (default) or modbus-ascii.", "name",
                                      "modbus-rtu");
    const QCommandLineOption type("type", "Type code the meter reports (default 1).", "code", "1");
    const QCommandLineOption revision("revision", "Firmware revision (default 68).", "n", "68");
    const QCommandLineOption address("address", "Modbus address, 0 = unset (default 1).", "n", "1");
    const QCommandLineOption asciiAddress("ascii-address", "Custom ASCII address 0..31 (default 1).", "n", "1");
    const QCommandLineOption wordLow("word-low", "Second byte of the address word, hex (default 01).", "hh", "01");
    const QCommandLineOption parity("parity", "Parity in register 76: none, odd, even (default none).", "p", "none");
    const QCommandLineOption stopCode("stop-code", "Stop-bit code in register 76 (default 0).", "n", "0");
    const QCommandLineOption reportProtocol("report-protocol", "Protocol code in register 76 (default: own).", "n",
                                            "-1");
    const QCommandLineOption variantCrc("variant-crc", "Older firmware: only the variant CRC.");
    const QCommandLineOption teds("teds", "A TEDS sensor is connected.");
    const QCommandLineOption exception("exception", "Answer every Modbus request with this exception.", "code", "0");
    const QCommandLineOption blocks("blocks", "Device-choice-1 register blocks, 4 hex codes (e.g. 0E0A1B1C).", "codes");
    const QCommandLineOption baud("baud", "The meter's rate; requests at another rate go unanswered.", "rate", "0");
    const QCommandLineOption echo("echo", "The adapter returns every byte sent (two-wire RS-485).");
    const QCommandLineOption fault("fault", "none, silent, garbage, truncated, continuous, empty-read, no-line-feed.",
                                   "kind", "none");
    const QCommandLineOption turnaround("turnaround", "Meter's answer delay in ms (default 5).", "ms", "5");
    const QCommandLineOption link("link", "Also make this symbolic link to the device.", "path");
    const QCommandLineOption log("log", "Log every frame to standard error.");
    const QCommandLineOption busMeter("bus-meter",
                                      "Another meter on the same line (repeatable): key=value,... with keys "
                                      "protocol, address, ascii-address, type, revision, parity, baud, turnaround.",
                                      "spec");
    p.addOptions({protocol, type,           revision,   address, asciiAddress, wordLow, parity,
                  stopCode, reportProtocol, variantCrc, teds,    exception,    blocks,  baud,
                  echo,     fault,          turnaround, link,    log,          busMeter});
    p.process(app);

    MeterConfig c;
    if (!ParseProtocol(p.value(protocol), &c.protocol) || !ParseFault(p.value(fault), &c.fault)) {
        std::fputs("meter_sim: unknown --protocol or --fault\n", stderr);
        return 2;
    }
    c.typeCode = p.value(type).toInt();
    c.revision = p.value(revision).toInt();
    c.modbusAddress = p.value(address).toInt();
    c.asciiAddress = p.value(asciiAddress).toInt() & 31;
    c.addressWordLow = p.value(wordLow).toInt(nullptr, 16);
    const QString par = p.value(parity);
    c.parity = par == u"odd" ? 1 : par == u"even" ? 2 : 0;
    c.stopBitCode = p.value(stopCode).toInt();
    c.reportedProtocol = p.value(reportProtocol).toInt();
    c.variantCrcOnly = p.isSet(variantCrc);
    c.teds = p.isSet(teds);
    c.exceptionCode = p.value(exception).toInt();
    if (p.isSet(blocks)) {
        const QString codes = p.value(blocks);
        c.deviceChoiceOneBlocks = true;
        for (int i = 0; i < 4; ++i) c.blockCodes[size_t(i)] = codes.mid(i * 2, 2).toInt(nullptr, 16);
    }
    c.baud = p.value(baud).toInt();
    const int turnaroundMs = p.value(turnaround).toInt();
    const bool echoing = p.isSet(echo);
    const bool logging = p.isSet(log);
    SimulatedMeter meter(c);
    // The other meters of the line, each with its turnaround.
    std::vector<std::unique_ptr<SimulatedMeter>> others;
    std::vector<int> otherTurnarounds;
    for (const QString& spec : p.values(busMeter)) {
        MeterConfig o;
        int t = 0;
        if (!parseBusMeter(spec, c, turnaroundMs, &o, &t)) {
            std::fprintf(stderr, "meter_sim: bad --bus-meter '%s'\n", qPrintable(spec));
            return 2;
        }
        others.push_back(std::make_unique<SimulatedMeter>(o));
        otherTurnarounds.push_back(t);
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("meter_sim: pseudo-terminal");
        return 1;
    }
    const QByteArray slavePath = ::ptsname(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Our own handle on the device: the far end's line settings can be read
    // through it, and the master never sees a hang-up when the program
    // closes the port between attempts. Raw, so nothing is echoed before the
    // program has opened the port.
    const int slave = ::open(slavePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave >= 0) {
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    if (p.isSet(link)) {
        const QByteArray l = p.value(link).toLocal8Bit();
        ::unlink(l.constData());
        if (::symlink(slavePath.constData(), l.constData()) != 0) {
            std::perror("meter_sim: link");
            return 1;
        }
        qstrncpy(g_linkPath, l.constData(), sizeof g_linkPath);
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("%s\n", slavePath.constData());
    std::fflush(stdout);

    QElapsedTimer clock;
    clock.start();
    qint64 lastRx = -1000;
    qint64 busyUntil = 0;  // our side of the line is sending until then

    auto send = [&](const QByteArray& bytes) {
        logFrame(logging, clock, "<<", bytes);
        writeAll(master, bytes);
    };

    QSocketNotifier notifier(master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            // No reader on the other side for a moment; our own handle keeps
            // the line up, so just let the loop breathe.
            ::usleep(1000);
            return;
        }
        const QByteArray in(buf, int(n));
        logFrame(logging, clock, ">>", in);
        const Line line = lineOf(slave);
        const qint32 rate = c.baud > 0 ? c.baud : (line.baud > 0 ? line.baud : 9600);
        auto wireMs = [&](qsizetype bytes) { return (qint64(bytes) * line.bitsPerChar * 1000 + rate - 1) / rate; };
        const qint64 now = clock.elapsed();
        if (now - lastRx > 4 * wireMs(1) + 2) {
            meter.OnSilence();
            for (auto& m : others) m->OnSilence();
        }
        lastRx = now;
        const qint64 requestEnd = now + wireMs(in.size());
        if (echoing) QTimer::singleShot(int(requestEnd - now), [&, in] { send(in); });
        // Every meter of the line hears the request; one set to another rate
        // hears noise and stays silent.
        QList<Answer> answers;
        auto hear = [&](SimulatedMeter& m, int turnaround) {
            const qint32 own = m.Config().baud;
            if (own > 0 && line.baud > 0 && line.baud != own) return;
            const QByteArray reply = m.OnBytes(in);
            if (!reply.isEmpty()) answers.append({requestEnd + turnaround, reply});
        };
        hear(meter, turnaroundMs);
        for (size_t i = 0; i < others.size(); ++i) hear(*others[i], otherTurnarounds[i]);
        for (const OnLine& l : MixAnswers(answers, rate, line.bitsPerChar)) {
            // Our side of the line sends one thing at a time.
            busyUntil = std::max(l.endMs, busyUntil + wireMs(l.bytes.size()));
            QTimer::singleShot(int(busyUntil - now), [&, bytes = l.bytes] { send(bytes); });
        }
    });

    QTimer streaming;
    if (c.fault == LineFault::Continuous) {
        QObject::connect(&streaming, &QTimer::timeout, [&] { send(meter.Poll(clock.elapsed())); });
        streaming.start(10);
    }
    return app.exec();
}
