#pragma once
// Test doubles for the hand-off: a launcher that records what it was asked to
// start (and can fail), a message sink that records what was shown, and a
// reader of the record the stand-in device program leaves.
#include "app/message_sink.h"
#include "app/program_launcher.h"
#include "common/files.h"
#include "common/recording_sink.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QtTest>

namespace gs::test {

class RecordingLauncher final : public ProgramLauncher {
public:
    QStringList started;  // "folder/file" for each start asked for
    bool fail = false;
    bool StartProgram(const QString& folder, const QString& fileName, QString* message) override
    {
        started << QDir(folder).filePath(fileName);
        if (fail && message) *message = ProgramStartFailedText(fileName, folder, QStringLiteral("refused by the test"));
        return !fail;
    }
    QString lastName() const { return started.isEmpty() ? QString() : QFileInfo(started.last()).fileName(); }
};

// Copies a stand-in under a device program's name into a working folder.
inline bool installStandIn(const QString& folder, const QString& name)
{
    const QString source = qEnvironmentVariable("GS_BINARY_DIR") + QStringLiteral("/stand-in-programs/") + name;
    const QString target = QDir(folder).filePath(name);
    QFile::remove(target);
    return QFile::copy(source, target) &&
           QFile::setPermissions(target, QFile::permissions(source) | QFileDevice::ExeOwner);
}

// Waits (real time, bounded) for the stand-in's record and returns its lines.
inline QStringList waitForStandInRecord(const QString& recordPath, int lines = 1)
{
    QStringList out;
    for (int i = 0; i < 200; ++i) {
        out = QString::fromLocal8Bit(readFile(recordPath)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (out.size() >= lines) break;
        QTest::qWait(25);
    }
    return out;
}

}  // namespace gs::test
