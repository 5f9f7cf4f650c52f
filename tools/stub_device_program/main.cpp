// STAND-IN device program, for demonstrations and tests only.
//
// Gaugeset starts a device-specific program by file name from its folder once
// it has written Settings.SSS. The real programs are separate products; this
// stand-in takes their file names so the hand-off can be seen and tested:
//   - it appends one line to a record file: its own file name, its working
//     folder and the two lines of the Settings.SSS it found there;
//   - with a display, it shows the same in a small window clearly titled as a
//     stand-in; without one (or offscreen) it ends at once.
// The record file is $GS_STAND_IN_RECORD when set, else "StandIn.log" in the
// working folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QStringList readSettings()
{
    QFile f(QDir::current().filePath(QStringLiteral("Settings.SSS")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromLatin1(f.read(4096));
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines.mid(0, 2);
}

bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal") return false;
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char* argv[])
{
    const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    const QString folder = QDir::currentPath();
    const QStringList settings = readSettings();
    const QString found = settings.isEmpty() ? QStringLiteral("(no Settings.SSS)") : settings.join(QLatin1Char('|'));

    QString recordPath = qEnvironmentVariable("GS_STAND_IN_RECORD");
    if (recordPath.isEmpty()) recordPath = QDir(folder).filePath(QStringLiteral("StandIn.log"));
    QFile record(recordPath);
    if (record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        QTextStream out(&record);
        out << "program=" << name << "\tfolder=" << folder << "\tsettings=" << found << "\n";
    }

    if (!hasDisplay()) return 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("STAND-IN for %1 (not the device program)").arg(name));
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("This is a stand-in for the device program %1.\n"
                                            "It only shows what it was handed.\n\n"
                                            "Working folder: %2\nSettings.SSS:\n%3")
                                 .arg(name, folder, settings.isEmpty() ? found : settings.join(QLatin1Char('\n'))));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    window.show();
    return app.exec();
}
