/*
 * Builds the tables and colours start-up keeps for the run: hex digit strings, parity names, a
 * terminator, three-letter control character names, a nine-entry digit table, twelve colours and
 * the two CRC byte tables. Colours are packed as red + 256·green + 65536·blue in a double, and
 * ColorToRgb takes such a number apart again.
 */
#include "shared_tables.h"

#include "numeric.h"

#include <algorithm>

namespace gs {
namespace {

// The Modbus serial-line high-order CRC table, 25 texts of ten bytes and one of
// six. The 24th text holds C2 at entry 233 where the published table has C1.
constexpr const char* kCrcHiTexts[26] = {
    "00C1814001C0804101C0", "804100C1814001C08041", "00C1814000C1814001C0", "804101C0804100C18140",
    "00C1814001C0804100C1", "814001C0804101C08041", "00C1814001C0804100C1", "814000C1814001C08041",
    "00C1814001C0804101C0", "804100C1814000C18140", "01C0804101C0804100C1", "814001C0804100C18140",
    "00C1814001C0804101C0", "804100C1814000C18140", "01C0804100C1814001C0", "804101C0804100C18140",
    "00C1814001C0804101C0", "804100C1814001C08041", "00C1814000C1814001C0", "804100C1814001C08041",
    "01C0804100C1814001C0", "804100C1814000C18140", "01C0804101C0804100C1", "814000C2814001C08041",
    "00C1814001C0804101C0", "804100C18140"};

// The published low-order table, unchanged.
constexpr const char* kCrcLoTexts[26] = {
    "00C0C101C30302C2C606", "07C705C5C404CC0C0DCD", "0FCFCE0E0ACACB0BC909", "08C8D81819D91BDBDA1A",
    "1EDEDF1FDD1D1CDC14D4", "D515D71716D6D21213D3", "11D1D010F03031F133F3", "F23236F6F737F53534F4",
    "3CFCFD3DFF3F3EFEFA3A", "3BFB39F9F83828E8E929", "EB2B2AEAEE2E2FEF2DED", "EC2CE42425E527E7E626",
    "22E2E323E12120E0A060", "61A163A3A26266A6A767", "A56564A46CACAD6DAF6F", "6EAEAA6A6BAB69A9A868",
    "78B8B979BB7B7ABABE7E", "7FBF7DBDBC7CB47475B5", "77B7B67672B2B373B171", "70B05090915193535292",
    "96565797559594549C5C", "5D9D5F9F9E5E5A9A9B5B", "99595898884849894B8B", "8A4A4E8E8F4F8D4D4C8C",
    "44848545874746868242", "438341818040"};

// Turns each pair of hex characters into one byte at the next entry: 25 texts of 20 characters
// give 250 bytes and the last, of 12, gives 6, so 256 in all; entry is not checked against the
// table's size.
void fillCrcTable(const char* const (&texts)[26], std::array<std::uint8_t, 256>& table)
{
    int entry = 0;
    for (const char* text : texts) {
        const QString t = QString::fromLatin1(text);
        for (int k = 0; k + 1 < t.size(); k += 2)
            table[entry++] = std::uint8_t(Val(QStringLiteral("&H") + t.mid(k, 2)));
    }
}

}  // namespace

SharedTables SharedTables::Build()
{
    SharedTables t;
    t.StartupSettingA = 0;
    t.StartupSettingB = 4;

    const QString hex = QStringLiteral("0123456789ABCDEF");
    // HexDigits[11] is "B".
    for (int i = 0; i < 16; ++i) t.HexDigits[i] = hex.mid(i, 1);

    t.ParityNames = {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")};
    // Code 13, a carriage return.
    t.CommandTerminator = QString(QChar(13));

    const QString names1 = QStringLiteral("nulsohstxetxeotenqackbelbs ht lf vt ff cr so si dle");
    const QString names2 = QStringLiteral("dc1dc2dc3dc4naksynetbcanem subescfs gs rs us sp ");
    // Every name is three characters, space-padded when shorter; index 17 starts at offset 0 of
    // names2 and index 20 at offset 9.
    for (int i = 0; i <= 16; ++i) t.ControlCharNames[i] = names1.mid(3 * i, 3);        // position 3i+1, from 1
    for (int i = 17; i <= 32; ++i) t.ControlCharNames[i] = names2.mid(3 * i - 51, 3);  // position 3i-50, from 1

    const QString digits = QStringLiteral("010101201");
    for (int i = 0; i < 9; ++i) t.StartupDigitTable[i] = qint16(Val(digits.mid(i, 1)));

    // In the order start-up sets them.
    t.ColorPaleYellow = RgbColor(255, 255, 224);
    t.ColorIdle = RgbColor(192, 192, 192);
    t.ColorMaroon = RgbColor(128, 0, 0);
    // Hex literals in blue-green-red order, so the last two digits are red: &H0000FF equals
    // RgbColor(255, 0, 0).
    t.ColorPaleGreen = double(Val(u"&HC0FFC0"));
    t.ColorBlack = double(Val(u"&H000000"));
    t.ColorWhite = double(Val(u"&HFFFFFF"));
    t.ColorFail = double(Val(u"&H0000FF"));
    t.ColorLightGrey = double(Val(u"&HE0E0E0"));
    t.ColorOK = RgbColor(0, 255, 0);
    t.ColorBlue = double(Val(u"&HFF0000"));
    t.ColorWait = double(Val(u"&HC0FFFF"));
    t.ColorGreen = double(Val(u"&H00C000"));

    fillCrcTable(kCrcHiTexts, t.CrcHiTable);
    fillCrcTable(kCrcLoTexts, t.CrcLoTable);
    return t;
}

Rgb ColorToRgb(double bgr)
{
    // The double is truncated to 32 bits and split low byte first: 65280 gives r 0, g 255, b 0;
    // bits above 24 are dropped.
    const auto v = static_cast<std::uint32_t>(bgr);
    return {int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF)};
}

double RgbColor(int red, int green, int blue)
{
    // Each part is clamped, so RgbColor(300, -5, 0) gives 255, the same as RgbColor(255, 0, 0).
    red = std::clamp(red, 0, 255);
    green = std::clamp(green, 0, 255);
    blue = std::clamp(blue, 0, 255);
    return double(red + 256 * green + 65536 * blue);
}

}  // namespace gs
