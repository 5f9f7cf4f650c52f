#pragma once
// One plain sentence after a failed attempt: what the line showed and what to
// do, read from the traffic recorder's entries of the attempt.
#include "traffic_recorder.h"

#include <QList>
#include <QString>

namespace gs {

struct LineDiagnosis {
    enum class Case {
        None,           // nothing to say (no entries, or the attempt worked)
        NothingBack,    // not a byte came back
        OnlyEcho,       // only the request's own bytes came back
        EchoAhead,      // the request's own bytes came back ahead of the answer, on a link chosen without echo
        NoValidFrame,   // bytes came back, never a valid frame
        NeverQuiet,     // the line never went quiet
        OtherAddress,   // a valid frame from another address
        OtherCrcTable,  // a valid frame with the other CRC table
        Exception,      // the meter answered with a Modbus exception
        PortVanished,   // the port failed while in use
        PortUnusable,   // the port could not be opened (missing, permission, busy, settings)
        Answered,       // the meter answered; identification refused what it said
    };
    Case What = Case::None;
    QString Sentence;
    int ExceptionCode = 0;
    int Address = -1;        // OtherAddress: the address that answered
    QList<qint32> FitRates;  // NoValidFrame: rates that would fit what came back
};

// The diagnosis of an attempt's entries (TrafficRecorder::AttemptEntries).
LineDiagnosis DiagnoseLine(const QList<TrafficEntry>& entries);

// The diagnosis when the meter was identified and only the save of the
// settings to `path` failed (`error` says why): the line is not to blame.
QString SaveFailedDiagnosis(const QString& path, const QString& error);

// Rates from the standard set that would fit `received` bytes arriving at
// `baud` where a reply of `expected` bytes was due (a slower meter's bytes
// read as more bytes, a faster one's as fewer); empty when the counts agree.
QList<qint32> FittingRates(qint32 baud, int expected, int received);

}  // namespace gs
