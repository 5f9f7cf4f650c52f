#pragma once
// The Modbus RTU CRC-16, table driven, with the table named at each call.
// Older meter firmware computes with a variant table that differs from the
// published one in a single entry (233 of the high-order table: C2, not C1);
// such a meter checks and sends only the variant.
#include <QByteArrayView>
#include <array>
#include <cstdint>

namespace gs::codec {

enum class CrcTable { Standard, OlderFirmware };

// The table the engine's StandardCrc value names (1 standard, else the variant).
constexpr CrcTable CrcTableFor(int standardCrc)
{
    return standardCrc == 1 ? CrcTable::Standard : CrcTable::OlderFirmware;
}

// The two CRC registers; lo goes on the wire first.
struct Crc16Value {
    std::uint8_t lo = 0xFF;
    std::uint8_t hi = 0xFF;
    // lo in the low byte, hi in the high byte.
    constexpr quint16 word() const { return quint16(lo | (hi << 8)); }
};

// One table step: folds a byte into the registers.
Crc16Value CrcStep(Crc16Value crc, std::uint8_t byte, CrcTable table);
// The CRC of the bytes, starting from FF FF.
Crc16Value Crc16(QByteArrayView bytes, CrcTable table);

// The high-order byte table of the named CRC, and the low-order table (the
// same for both).
const std::array<std::uint8_t, 256>& CrcHighTable(CrcTable table);
const std::array<std::uint8_t, 256>& CrcLowTable();

}  // namespace gs::codec
