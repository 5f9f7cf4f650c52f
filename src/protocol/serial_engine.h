#pragma once
// The protocol engine: waits, request and reply over the serial control,
// shut-down, the adapter echo probe, port opening and meter identification.
// Engine operations take no arguments (except the waits); they work on the
// program-wide values and report through EngineState::CommResult.
//
// Every wait is a loop on the injected clock that yields to the event loop,
// so screens stay live; tests inject a virtual clock and a simulated port and
// run a six-second identification in milliseconds.
#include "app/clock.h"
#include "app/message_sink.h"
#include "app/shared_tables.h"
#include "engine_state.h"
#include "meter_line.h"
#include "serial_control.h"
#include "setup/setup_state.h"
#include "traffic_recorder.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace gs {

// What an identification found for the setup string. The engine writes no
// setup-string field: the establish attempt writes these
// (WriteIdentification) and rebuilds the string from them.
struct Identification {
    qint16 result = 0;  // the identification's CommResult
    // Modbus: the line the meter answered on and its own address, once the
    // address was read.
    bool lineFound = false;
    qint16 protocol = 0;
    qint16 parity = 0;
    qint16 stopBitCode = 0;
    qint16 address = 0;
    // The type and revision the meter reported, once identification got to
    // naming them (before the transmitter rule may change the type).
    bool typeFound = false;
    qint16 deviceType = 0;
    qint64 revision = 0;
};

class SerialEngine {
public:
    // Timing of one exchange.
    static constexpr int kPauseBeforeWriteMs = 300;
    static constexpr int kFirstCharMs = 1000;
    static constexpr int kFirstCharGuardMs = 1050;
    static constexpr int kSilenceBaseMs = 550;  // + 10 x CharTimeMs
    static constexpr int kShutdownSettleMs = 200;
    static constexpr int kEchoProbeMs = 50;
    static constexpr int kPortFaultPauseMs = 800;
    // The collection of one reply is bounded: a line that never goes quiet (a
    // meter in continuous output, noise) ends it with LineNeverQuiet once
    // this much time has passed since the first character, or this many
    // characters have arrived, whichever comes first. The longest reply the
    // program reads, with its echo, is under 60 characters and under 2 s even
    // at 300 baud.
    static constexpr int kCollectLimitMs = 2000;
    static constexpr int kCollectLimitBytes = 256;
    // ShutdownComm waits this long at most for the output to drain.
    static constexpr int kDrainLimitMs = 2000;

    // One frame on the line, for --trace: sent or received, bytes, clock ms.
    using TraceFn = std::function<void(bool sent, const QByteArray& bytes, qint64 ms)>;

    SerialEngine(EngineState& engine, SetupState& setup, SharedTables& tables, Clock& clock, SerialControl& port,
                 MessageSink& messages);

    // Waits that yield to the event loop; never end early, never hang.
    void DelayMs(qint32 ms);
    void WaitSeconds(double seconds);

    // Frame codec plus the input flush: unread characters are read out into
    // ReplyText so they cannot be taken for part of the coming reply.
    void BuildRequestFrame();
    // 300 ms pause, Custom ASCII completion, RTS on, input flush, write.
    void SendRequest();
    // Collects and checks the reply to the request just written.
    void ReceiveReply();
    // Drains and closes the port (no-op on a closed one, apart from 200 ms).
    void ShutdownComm();
    // Echo probe: opens at 9600,n,8,1, sends "EEEE", sets ReceiveOn.
    void GetReceiveOnFlag();
    // Port opening, the first stage of IdentifyMeter; sets CharTimeMs.
    // False on a port failure (reason in PortFailureReason()).
    bool OpenPort();
    // Identification of the meter on the working port; result in CommResult
    // (and in the value returned, with what it found for the setup string).
    Identification IdentifyMeter();
    // One exchange for callers outside the identification (the device-choice-1
    // probe, the screens): BuildRequestFrame when ModbusFraming is 1, then
    // SendRequest and ReceiveReply. False when the port failed; CommResult is
    // then 4, PortFault 1 and PortFailureReason() says why.
    bool Exchange();

    // Display test: "*" + AsciiAddressChar + "I0" (start) or "I1" (end),
    // sent without waiting for a reply.
    void SendDisplayTest(bool start);

    // The line format of the port opening for the working values.
    LineFormat PortFormat() const;

    // Why the last port operation failed (empty when it did not).
    QString PortFailureReason() const { return m_portFailureReason; }
    void SetTrace(TraceFn trace) { m_trace = std::move(trace); }
    // The traffic recorder every write, read and engine event goes to; null
    // (the default) records nothing.
    void SetRecorder(TrafficRecorder* recorder)
    {
        m_recorder = recorder;
        m_line.SetRecorder(recorder);
    }
    TrafficRecorder* Recorder() const { return m_recorder; }

    EngineState& Engine() { return m_engine; }
    SetupState& Setup() { return m_setup; }
    SharedTables& Tables() { return m_tables; }
    Clock& GetClock() { return m_clock; }
    SerialControl& Port() { return m_port; }
    MeterLine& Line() { return m_line; }
    MessageSink& Messages() { return m_messages; }

private:
    bool portFailed();
    void exchange(bool build = true);  // build: BuildRequestFrame first (Modbus framing)
    void identifyModbus(bool* stop);
    void identifyCustomAscii(bool* stop);
    void identifyType();
    void applyCounterRule(qint16* result, const QByteArray& collected);
    void acceptReply(qint16* result, const QByteArray& judged);
    QByteArray input() { return m_line.Input(); }
    // The data of the last good Modbus reply (after the byte count of a read).
    QByteArray replyPayload() const { return m_replyPayload; }
    // Recorder hooks; each is one null test when no recorder is set.
    void record(TrafficEntry::Event event, const QString& detail = {}, int code = 0);
    void recordFraming();

    EngineState& m_engine;
    SetupState& m_setup;
    SharedTables& m_tables;
    Clock& m_clock;
    SerialControl& m_port;
    MessageSink& m_messages;
    MeterLine m_line;
    QByteArray m_replyPayload;
    TraceFn m_trace;
    TrafficRecorder* m_recorder = nullptr;
    // The framing last given to the recorder, to note a CRC table switch.
    int m_recordedFraming = -1;
    int m_recordedTable = -1;
    QString m_portFailureReason;
    QString m_writeBackWord;  // Custom ASCII: the address word to write back
    Identification m_found;   // what the identification running has found
};

}  // namespace gs
