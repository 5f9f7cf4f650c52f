/*
 * Builds the CRC lookup tables at compile time from a bit-by-bit computation of each byte value,
 * then folds bytes through them. The variant high table is the standard one with entry 233
 * replaced; the low table is shared. Crc16 repeats CrcStep's arithmetic with the high table looked
 * up once.
 */
#include "crc16.h"

namespace gs::codec {
namespace {

// CRC-16 with the reflected polynomial A001 of one byte value.
constexpr quint16 tableEntry(int i)
{
    quint16 c = quint16(i);
    // Eight right shifts, XORing the polynomial whenever the low bit is 1 before the shift; for i
    // = 1 this gives C0C1, which the asserts below pin as high[1] C1 and low[1] C0.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
    return c;
}

constexpr std::array<std::uint8_t, 256> highTable(bool olderFirmware)
{
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = std::uint8_t(tableEntry(i) & 0xFF);
    if (olderFirmware) t[233] = 0xC2;
    return t;
}

constexpr std::array<std::uint8_t, 256> lowTable()
{
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = std::uint8_t(tableEntry(i) >> 8);
    return t;
}

constexpr std::array<std::uint8_t, 256> kStandardHigh = highTable(false);
constexpr std::array<std::uint8_t, 256> kOlderFirmwareHigh = highTable(true);
constexpr std::array<std::uint8_t, 256> kLow = lowTable();

static_assert(kStandardHigh[233] == 0xC1 && kOlderFirmwareHigh[233] == 0xC2);
static_assert(kStandardHigh[1] == 0xC1 && kLow[1] == 0xC0 && kLow[255] == 0x40);

}  // namespace

const std::array<std::uint8_t, 256>& CrcHighTable(CrcTable table)
{
    return table == CrcTable::Standard ? kStandardHigh : kOlderFirmwareHigh;
}

const std::array<std::uint8_t, 256>& CrcLowTable() { return kLow; }

Crc16Value CrcStep(Crc16Value crc, std::uint8_t byte, CrcTable table)
{
    // The byte XOR the lo register indexes both tables.
    const std::uint8_t index = byte ^ crc.lo;
    return {std::uint8_t(CrcHighTable(table)[index] ^ crc.hi), kLow[index]};
}

Crc16Value Crc16(QByteArrayView bytes, CrcTable table)
{
    const auto& high = CrcHighTable(table);
    Crc16Value crc;
    for (char b : bytes) {
        const std::uint8_t index = std::uint8_t(b) ^ crc.lo;
        crc = {std::uint8_t(high[index] ^ crc.hi), kLow[index]};
    }
    return crc;
}

}  // namespace gs::codec
