/*
 * Keeps the meter table as a constant array in type order and answers lookups by type code: a row,
 * the CRC rule, the counter flag, the short name and the program of a series. Every lookup goes
 * through FindMeterModel, so a code outside the table gives a null row and each caller picks its
 * own fallback: StandardCrcFor borrows the type 1 row, and the others return false or an empty
 * string.
 */
#include "meter_models.h"

#include <array>

namespace gs {
namespace {

// Short local names so the table rows can give the two sentinel thresholds; kNever makes a test
// false at every revision, and kAlways, used here only as a series threshold, is matched directly
// by SeriesTwo.
constexpr qint64 kNever = MeterModel::kNever;
constexpr qint64 kAlways = MeterModel::kAlways;

// clang-format off
constexpr std::array<MeterModel, 8> kModels{{
    // type family                short       listName               tx     counter series2 crc  display  programs                      node          selectable
    {1, "DPM",                "DPM",      "DPM",                 false, false, 31,     53,  45,     {"PANELA.exe", "PANELB.exe"}, nullptr,      {true, true}},
    {2, "Weight Meter",       "WT",       "Weight Meter",        false, false, 5,      53,  kNever, {"SCALEA.exe", "SCALEB.exe"}, nullptr,      {true, true}},
    {3, "Counter",            "CTR",      "Counter",             false, true,  63,     80,  73,     {"TALLYA.exe", "TALLYB.exe"}, nullptr,      {true, true}},
    {4, "Meter Type Unknown", "DPM",      "DPM Series 2F",       false, false, kNever, 53,  kNever, {"PANELC.exe", "PANELC.exe"}, "PANELC.exe", {false, true}},
    {5, "DPM",                "DPM TXMR", "DPM Transmitter",     true,  false, 31,     53,  kNever, {"PANELA.exe", "PANELB.exe"}, "PANELB.exe", {false, true}},
    {6, "Weight Meter",       "WT TXMR",  "",                    true,  false, 5,      53,  kNever, {"SCALEA.exe", "SCALEB.exe"}, "SCALEQ.exe", {false, false}},
    {7, "Counter",            "CTR TXMR", "Counter Transmitter", true,  true,  63,     80,  kNever, {"TALLYA.exe", "TALLYB.exe"}, "TALLYB.exe", {false, true}},
    {8, "VXM",                "",         "",                    false, false, kAlways, 53, kNever, {"PANELA.exe", "PANELB.exe"}, "",           {false, false}},
}};
// clang-format on

}  // namespace

const MeterModel* FindMeterModel(int type)
{
    // The rows sit in type order, so code n is at index n - 1; the range check keeps that index
    // inside the array, and a code of 0 or 9 gives nullptr.
    if (type < 1 || type > int(kModels.size())) return nullptr;
    return &kModels[size_t(type - 1)];
}

bool StandardCrcFor(int type, qint64 revision)
{
    const MeterModel* m = FindMeterModel(type);
    // An unknown type is judged by the type 1 row: for example type 12 at revision 54 uses the
    // standard CRC, because 54 is above that row's threshold of 53.
    return (m ? m : FindMeterModel(1))->StandardCrc(revision);
}

bool IsCounterType(int type)
{
    const MeterModel* m = FindMeterModel(type);
    return m && m->counter;
}

QString MeterShortName(int type)
{
    const MeterModel* m = FindMeterModel(type);
    // Type 8 has an empty short name and so gives the same empty string as an unknown type.
    return m ? QString::fromLatin1(m->shortName) : QString();
}

QString MeterProgram(int type, int series)
{
    const MeterModel* m = FindMeterModel(type);
    // Any series other than 1 or 2 would index outside the two-entry program array, so it gives an
    // empty string; series 2 reads program[1].
    if (!m || (series != 1 && series != 2)) return {};
    return QString::fromLatin1(m->program[series - 1]);
}

}  // namespace gs
