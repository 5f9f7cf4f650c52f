#include "port_trouble.h"

#include "protocol/port_map.h"
#include "protocol/qt_serial_control.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace gs {

bool DoctorEnvironmentFor(const QString& devRoot, DoctorEnvironment* env)
{
    *env = DoctorEnvironment::ThisMachine();
    const QFileInfo dev(devRoot);
    if (dev.fileName() != QLatin1String("dev")) return false;
    env->Root = dev.absolutePath();
    return true;
}

QList<ComPortNote> ComPortNotes(const QString& folder, const QString& devRoot, int count)
{
    const PortMap map = PortMap::Load(folder, devRoot);
    QHash<int, QString> problems;
    DoctorEnvironment env;
    if (DoctorEnvironmentFor(devRoot, &env))
        for (const PortFinding& f : PortDoctor(env).Examine(folder))
            if (f.Number >= 1 && f.Number <= count) problems.insert(f.Number, f.ProblemSentence());
    QList<ComPortNote> notes;
    for (int n = 1; n <= count; ++n) {
        ComPortNote note;
        note.Device = map.DeviceFor(qint16(n));
        if (!note.Device.isEmpty()) note.Problem = problems.value(n);
        notes.append(note);
    }
    return notes;
}

QStringList AttemptPortNotes(const EstablishReport& report, qint16 commPort, const QString& folder,
                             const QString& devRoot)
{
    QStringList lines;
    const QString device = PortMap::Load(folder, devRoot).DeviceFor(commPort);
    const QString& reason = report.PortFailureReason;
    if (!reason.isEmpty())
        lines << reason;
    else if (report.PortFault && device.isEmpty())
        lines << QStringLiteral("No device stands for Com %1: name one in %2 (a line COM%1=/dev/...).")
                     .arg(commPort)
                     .arg(QDir::toNativeSeparators(QDir(folder).filePath(PortMap::FileName())));
    if (report.Success) return lines;
    // A failure on a port with a known trouble says which.
    DoctorEnvironment env;
    if (!QFileInfo::exists(device) || !DoctorEnvironmentFor(devRoot, &env)) return lines;
    // Who else holds a path that is no serial port is no trouble of a port.
    // In a machine in a folder plain files stand for the device nodes.
    if (env.Root == QLatin1String("/") && !IsSerialDevice(device)) return lines;
    const QString problem = KnownPortProblem(folder, device, env);
    if (problem.isEmpty()) return lines;
    // Said once: the port's reason may carry the same finding in its own
    // words after the port's name ("Com 4 (/dev/pts/0) may not be opened
    // by ..." against "/dev/pts/0 may not be opened by ...").
    const QString finding = problem.section(QStringLiteral(") "), 1);
    if (reason.contains(problem) || (!finding.isEmpty() && reason.contains(finding))) return lines;
    lines << problem;
    return lines;
}

}  // namespace gs
