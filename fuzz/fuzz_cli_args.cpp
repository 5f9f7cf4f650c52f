// The headless commands' command lines: whatever words arrive, reading and
// checking them ends in either a usage error with a reason or choices that
// are in range; the establish choices are also applied as the clicks on the
// communications setup screen, over a Settings.SSS the input supplies.
//
// Input: lines separated by '\n'. The first byte picks the command (even:
// establish, odd: node); for establish the first line (after that byte) is
// the first line of Settings.SSS (empty: no file); the other lines are the
// words of the command line.
#include "app/startup.h"
#include "cli/arguments.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_cli_args: %s\n", what);
    std::abort();
}

void establish(const QList<QByteArray>& lines)
{
    static QTemporaryDir dir;
    static const gs::AppShell shell = [] {
        gs::AppShell s;
        s.Folder = dir.path();
        return s;
    }();
    QStringList words;
    for (qsizetype i = 1; i < lines.size(); ++i) words << QString::fromUtf8(lines[i]);

    gs::cli::EstablishArgs args;
    QString error;
    if (!gs::cli::ParseEstablishArgs(words, &args, &error)) {
        if (error.isEmpty()) fail("establish: refused without a reason");
        return;
    }
    if (args.Port < 0 || args.Port > 99 || args.Protocol > 2 || args.Parity > 2 || args.StopBits > 2 ||
        args.Device > 3 || args.Link > 2 || !args.Baud)
        fail("establish: a choice out of range");

    const QString path = QDir(dir.path()).filePath(QStringLiteral("Settings.SSS"));
    QFile::remove(path);
    if (!lines.first().isEmpty()) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) fail("cannot write Settings.SSS");
        f.write(lines.first() + "\r\n01F6000000000000F6CB00000000\r\n");
    }
    gs::SetupState setup;
    gs::EngineState engine;
    QString notice;
    if (!gs::cli::ApplyEstablishArgs(shell, args, setup, engine, &error, &notice)) {
        if (error.isEmpty()) fail("establish: a choice refused without a reason");
        return;
    }
    if (setup.BaudIndex() < 0 || setup.BaudIndex() > 9 || setup.CommPort != args.Port)
        fail("establish: rate or port not applied");
    if (setup.SetupString.size() != 27) fail("establish: the setup string changed length");
}

void node(const QList<QByteArray>& lines)
{
    QStringList words;
    for (qsizetype i = 1; i < lines.size(); ++i) words << QString::fromUtf8(lines[i]);
    gs::cli::NodeArgs args;
    gs::cli::NodeSetRequest r;
    QString error;
    if (!gs::cli::ParseNodeArgs(words, &args, &error) || !gs::cli::CheckNodeArgs(args, &r, &error)) {
        if (error.isEmpty()) fail("node: refused without a reason");
        return;
    }
    if (args.Command != QLatin1String("set")) return;
    if (!(r.Serial || r.Advanced || r.Type) || r.Protocol > 2 || r.BaudIndex > 6 || r.Parity > 2 || r.TcpPort < 0 ||
        r.TcpPort > 65535 || r.UdpPort2 < 0 || r.UdpPort2 > 65535 || r.Function > 1 ||
        (r.Type && (r.TypeValue < 1 || r.TypeValue > 4)))
        fail("node: a setting out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QList<QByteArray> lines = bytes.split('\n');
    if (data[0] & 1)
        node(lines);
    else
        establish(lines);
    return 0;
}
