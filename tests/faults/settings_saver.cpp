// A small program the file fault tests run and disturb: it saves Settings.SSS
// in the folder it is given, again and again or once, and says how it went.
//   settings_saver DIR loop     alternates two contents until killed
//   settings_saver DIR once     one save of content B; exit 0 saved, 3 refused
//   settings_saver DIR fsize N  one save with files limited to N bytes
#include "setup/setup_store.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    gs::SetupStore file(folder);
    gs::SetupState a;
    a.SetupString = "150100010010000000000000000";
    a.SetupLine2 = "01F6000000000000F6CB00000000";
    gs::SetupState b;
    b.SetupString = "261207110100680102100000000";
    b.SetupLine2 = "01F6A1B2C3D4E5F6F6CB7F000001";
    if (mode == "loop") {
        std::puts("ready");
        std::fflush(stdout);
        for (unsigned long i = 0;; ++i) file.Save((i & 1) ? b : a);
    }
    if (mode == "fsize" && argc > 3) {
        std::signal(SIGXFSZ, SIG_IGN);  // a too-large write fails with EFBIG instead
        rlimit limit{rlim_t(std::atol(argv[3])), rlim_t(std::atol(argv[3]))};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    QString error;
    const bool ok = file.Save(b, &error);
    // The in-memory texts stay whatever happened to the file.
    std::printf("%s|%s|%s\n", ok ? "saved" : "refused", qPrintable(b.SetupString), qPrintable(error));
    return ok ? 0 : 3;
}
