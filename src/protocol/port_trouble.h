#pragma once
// What the establish screen and `gaugeset establish` say about the port of
// an attempt: where each COM number leads and the trouble the port doctor
// knows of it (the screen's device labels), and after an attempt why its
// port could not be used and what is wrong with it (the screen's tooltip on
// the status line, the command's standard error). One set of rules for both.
#include "protocol/establish_attempt.h"
#include "protocol/port_doctor.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace gs {

// The doctor's view of the machine whose devices sit in devRoot: "/dev" is
// this machine; a folder "<root>/dev" is a machine in a folder (tests), whose
// plain files stand for device nodes. False when devRoot is no folder named
// "dev": nothing can then be known of its ports (env is this machine's).
bool DoctorEnvironmentFor(const QString& devRoot, DoctorEnvironment* env);

// One COM number: the device the port map gives it (empty: none) and the
// port's known trouble as one sentence (empty: none, or no device).
struct ComPortNote {
    QString Device;
    QString Problem;
};

// Com 1 to `count`, read afresh from the port map of `folder` and the doctor.
QList<ComPortNote> ComPortNotes(const QString& folder, const QString& devRoot, int count);

// The lines an attempt adds about its port, in this order: why the port could
// not be used (the port's own reason; without one, for a port fault on a COM
// number the map leaves without a device, where to name one), then after a
// failure the port's known trouble, unless the reason has said it already.
// A path that is no serial port on this machine (/dev/null, a file) has no
// trouble of a port: the reason says what it is. Empty: nothing to say.
QStringList AttemptPortNotes(const EstablishReport& report, qint16 commPort, const QString& folder,
                             const QString& devRoot = QStringLiteral("/dev"));

}  // namespace gs
