#pragma once
// One configurable meter at the byte level, independent of any port: bytes
// that reach the meter go in through OnBytes(), the bytes it sends back come
// out. The pseudo-terminal program (meter_sim), the simulated port of the
// tests and the node simulator's RS-485 side all carry the same model.
//
// What the meter understands, by protocol:
//  Custom ASCII  lines "*" <address char> <command> CR, an optional "Z" after
//                the CR (firmware above revision 45 expects it; the meter
//                skips it). "0" addresses any meter. Commands:
//                  J232        address word, 4 hex digits + CR
//                  X16D        revision and type, 4 hex digits + CR
//                  W112 / W11E + 4 hex digits: store the address word; no reply
//                  I0 / I1     start / end the display test; no reply
//                  R17F        sensor (TEDS) flag: "0001" or "0000" + CR
//                Lines not starting with "*" (wake-up strings) are ignored.
//  Modbus RTU    <addr> <func> <data> <crc lo> <crc hi>. Answers its own
//                address and FF; address 0 is a broadcast (acted on, no
//                reply). Firmware may check only the variant CRC.
//  Modbus ASCII  ":" hex <LRC> CR LF, the same functions.
// Modbus functions: 03 read holding registers, 08/0001 restart
// communications, 16 write registers (register 95 sets the address).
// Registers: 76 line settings, 95 address, 101 type, 102 revision, and the
// optional register blocks of the device-choice-1 meter
// (p x 4096 + 152 and + 168 for p = 1..4). An unknown register gives
// exception 02, an unknown function exception 01.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <array>

namespace gs::sim {

enum class MeterProtocol { CustomAscii = 0, ModbusRtu = 1, ModbusAscii = 2 };

// What the line or the meter does wrong.
enum class LineFault {
    None,
    Silent,      // never answers
    Garbage,     // answers bytes that make no frame
    Truncated,   // answers only the first half of each reply
    Continuous,  // streams readings without pause (see Poll), answers nothing
    EmptyRead,   // Modbus: answers every register read with byte count 0 and a correct check
    NoLineFeed,  // Modbus ASCII: ends its replies at the carriage return
};

struct MeterConfig {
    MeterProtocol protocol = MeterProtocol::ModbusRtu;
    int typeCode = 1;                    // 101 / X16D: 1 panel meter ... 8 private-label line
    int revision = 68;                   // 102 / X16D
    int modbusAddress = 1;               // register 95; 0: unset until the broadcast write
    int asciiAddress = 1;                // 0..31, the low five bits of the address word
    int addressWordHigh = 0x40;          // the other bits of the address word's first byte
    int addressWordLow = 0x01;           // the address word's second byte
    int parity = 0;                      // register 76 bits 0-1 (0 none, 1 odd, 2 even)
    int stopBitCode = 0;                 // register 76 bits 4-5
    int reportedProtocol = -1;           // register 76 bits 2-3; -1: the meter's own (1 RTU, 2 ASCII)
    bool variantCrcOnly = false;         // older firmware: checks and sends only the variant CRC
    bool teds = false;                   // R17F answers 0001
    int exceptionCode = 0;               // non-zero: every addressed Modbus request gets this exception
    bool deviceChoiceOneBlocks = false;  // the register blocks of the device-choice-1 meter
    std::array<int, 4> blockCodes{0x0E, 0x0A, 0x1B, 0x1C};  // low byte of each block's first register
    qint32 baud = 0;                                        // the meter's rate; 0: any (the carrier compares)
    // Custom ASCII: fixed reply texts by command ("J232" -> "5F0\r"), in place
    // of what the meter would answer; for replies of the wrong length.
    QMap<QByteArray, QByteArray> customReplies;
    LineFault fault = LineFault::None;
    int emptyReadRegister = -1;  // a read starting at this register answers byte count 0 (a hostile meter)
};

// Parses "custom-ascii", "modbus-rtu", "modbus-ascii"; false otherwise.
bool ParseProtocol(const QString& text, MeterProtocol* out);
// Parses "none", "silent", "garbage", "truncated", "continuous",
// "empty-read", "no-line-feed".
bool ParseFault(const QString& text, LineFault* out);

// The CRC-16 the meter computes (its own implementation, bit by bit, not the
// program's tables). variant: the older firmware's table, entry 233 = 0x8EC2.
quint16 MeterCrc(const QByteArray& bytes, bool variant);

class SimulatedMeter {
public:
    explicit SimulatedMeter(MeterConfig config = {});

    void Configure(const MeterConfig& config);
    const MeterConfig& Config() const { return m_config; }

    // Bytes reaching the meter; returns the reply bytes (possibly empty).
    // Partial frames are kept until the rest arrives.
    QByteArray OnBytes(const QByteArray& in);
    // The line has been quiet long enough to end an RTU frame: a partial frame
    // is dropped.
    void OnSilence();
    // Continuous output: the readings due by nowMs (one line every 10 ms).
    QByteArray Poll(qint64 nowMs);

    // What happened, for tests and logs.
    struct Seen {
        QList<QByteArray> requests;  // every complete frame or line received
        QList<QByteArray> replies;   // every reply sent
        int badCrc = 0;              // frames dropped on their CRC or LRC
        QString writtenWord;         // the last W112/W11E word
        QString writeCommand;        // "W112" or "W11E"
        bool displayTest = false;    // between I0 and I1
        int broadcasts = 0;
    };
    const Seen& Observed() const { return m_seen; }

    // Current register contents (after writes).
    int Register(int number) const;

private:
    QByteArray handleCustomAscii();
    QByteArray handleRtu();
    QByteArray handleModbusAscii();
    // Runs one Modbus request (address, function, data); returns the reply
    // PDU with the address, or empty for no reply.
    QByteArray modbusRequest(const QByteArray& adu);
    QByteArray spoil(const QByteArray& reply);
    void rebuildRegisters();

    MeterConfig m_config;
    QByteArray m_buffer;
    QMap<int, quint16> m_registers;
    Seen m_seen;
    qint64 m_lastPoll = -1;
    quint32 m_readingCount = 0;
};

}  // namespace gs::sim
