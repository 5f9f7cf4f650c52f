/*
 * Reads setup fields by position and turns the rate index into a baud rate through the codec's
 * rate set for the current device choice. An index outside that set gives rate 0 and an empty rate
 * text.
 */
#include "setup_state.h"

#include "app/numeric.h"
#include "codec/rates.h"

namespace gs {

QString SetupState::ReadField(int pos, int width) const { return ReadPositions(SetupString, pos, width); }

qint64 SetupState::FieldValue(int pos, int width) const { return Val(ReadField(pos, width)); }

std::array<QString, 10> SetupState::RateTexts() const { return codec::RateTexts(DeviceChoice()); }

qint32 SetupState::BaudRate() const
{
    const auto& rates = codec::RateSet(DeviceChoice());
    const qint16 index = BaudIndex();
    return index >= 0 && index < qint16(rates.size()) ? rates[size_t(index)] : 0;
}

QString SetupState::BaudText() const
{
    const qint32 rate = BaudRate();
    return rate > 0 ? QString::number(rate) : QString();
}

}  // namespace gs
