#pragma once
// The tables and colours that start-up builds once for the whole run.
#include <QString>
#include <array>
#include <cstdint>

namespace gs {

struct SharedTables {
    std::array<QString, 16> HexDigits;
    std::array<QString, 3> ParityNames;
    QString CommandTerminator;
    std::array<QString, 33> ControlCharNames;
    std::array<qint16, 9> StartupDigitTable{};

    // Colours are held as the system holds them: 24-bit numbers with red in the
    // low byte (blue-green-red order), as floating point.
    double ColorPaleYellow = 0, ColorIdle = 0, ColorMaroon = 0, ColorPaleGreen = 0;
    double ColorBlack = 0, ColorWhite = 0, ColorFail = 0, ColorLightGrey = 0;
    double ColorOK = 0, ColorBlue = 0, ColorWait = 0, ColorGreen = 0;

    // The two byte tables of the Modbus CRC-16 as the start-up tables hold
    // them. The codec computes with its own named tables; only the codec's
    // table-taking forms (kept for tests) still set entry 233 of CrcHiTable to
    // 0xC1 (standard CRC) or 0xC2 (the variant older meter firmware computes).
    std::array<std::uint8_t, 256> CrcHiTable{};
    std::array<std::uint8_t, 256> CrcLoTable{};

    // The two program-wide integer settings start-up sets to 0 and 4; kept for
    // whatever node-screen behaviour may come to read them.
    qint16 StartupSettingA = 0;
    qint16 StartupSettingB = 4;

    // Builds every table and colour exactly as start-up does.
    static SharedTables Build();
};

// Converts a blue-green-red colour number to its red, green and blue parts.
struct Rgb {
    int r, g, b;
};
Rgb ColorToRgb(double bgr);

// Builds a colour number from red, green and blue, each clamped to 255.
double RgbColor(int red, int green, int blue);

}  // namespace gs
