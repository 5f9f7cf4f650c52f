#pragma once
// The reads and lines the program sends to meters, named once. Identification
// and Find Meter both build their requests here, and decode the answers here.
//
// Modbus holding registers (low byte of each word):
//   101 the meter's type, 102 its revision   read together (two registers)
//   95  the meter's own bus address           0 means unset
//   76  its line settings: bits 0-1 parity (0 none, 1 odd, 2 even),
//       bits 2-3 protocol, bits 4-5 the stop-bit code
// Custom ASCII commands: "X16D" revision and type ("RRTT", a fifth digit may
// follow), "J232" the address word (its first byte's low five bits are the
// address), after the wake-up line "||||||".
#include <QByteArray>
#include <QString>
#include <optional>

namespace gs::queries {

struct RegisterRead {
    quint16 first;
    quint16 count;
    // Function 3 of this read at a unit address: "FF0300650002".
    QString Hex(int unit) const;
    // The same without the unit: "0300650002".
    QString Tail() const;
};
inline constexpr RegisterRead kTypeAndRevision{0x65, 2};
inline constexpr RegisterRead kOwnAddress{0x5F, 1};
inline constexpr RegisterRead kLineSettings{0x4C, 1};

// Restart communications (function 8, sub-function 1), to every meter; no
// meter answers it.
inline constexpr const char* kRestartHex = "00080001FF00";
// Sets an unset own address (register 95) to 1, to whichever meter answers 255.
inline constexpr const char* kSetAddressOneHex = "0010005F0001020001";

// Custom ASCII wake-up lines: every link, then once more on a half-duplex one.
inline constexpr const char* kWakeUp = "||||||";
inline constexpr const char* kWakeUpHalfDuplex = "**********";
// The commands at an address character ("0" any meter).
QByteArray RevisionTypeCommand(const QString& addressChar);  // "*0X16D"
QByteArray AddressWordCommand(const QString& addressChar);   // "*0J232"

struct TypeRevision {
    int type = 0;
    int revision = 0;
};
// Modbus: the data of a good two-register read of 101-102.
std::optional<TypeRevision> TypeRevisionOf(const QByteArray& payload);
// Custom ASCII: the text of the "X16D" reply (before CR): four hex digits,
// perhaps a fifth character.
std::optional<TypeRevision> RevisionTypeOf(const QByteArray& text);
// Modbus: the data of a good one-register read of 95.
std::optional<int> OwnAddressOf(const QByteArray& payload);
// Custom ASCII: the address word of the "J232" reply: four hex digits.
std::optional<int> AddressWordOf(const QByteArray& text);

struct LineSettingsWord {
    qint16 parity = 0;
    qint16 protocol = 0;
    qint16 stopBitCode = 0;
};
// Modbus: the data of a good one-register read of 76.
std::optional<LineSettingsWord> LineSettingsOf(const QByteArray& payload);

}  // namespace gs::queries
