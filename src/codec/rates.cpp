/*
 * Converts the ten rates of a device choice's set into decimal texts, in table order.
 */
#include "rates.h"

namespace gs::codec {

std::array<QString, 10> RateTexts(int deviceChoice)
{
    std::array<QString, 10> texts;
    const auto& rates = RateSet(deviceChoice);
    for (size_t i = 0; i < rates.size(); ++i) texts[i] = QString::number(rates[i]);
    return texts;
}

}  // namespace gs::codec
