#include "setup_search.h"

namespace gs::findmeter {

SearchSpace SearchSpaceFromSetup(const SetupState& s)
{
    SearchSpace space;
    space.rates = DefaultRates(s.DeviceChoice());
    space.link = s.HalfDuplex == 1 ? Link::Rs485Half : Link::Rs232;
    // The address the operator entered for a bus of several meters; the
    // wildcard for one meter on the bus.
    space.address = -1;
    if (s.MultiMeterBus == 1) {
        const QChar c = s.AsciiAddressChar.isEmpty() ? QChar(u'0') : s.AsciiAddressChar[0].toUpper();
        const int ascii = c.isDigit() ? c.digitValue() : c.unicode() - u'A' + 10;
        space.address = s.Protocol() == 0 ? ascii : s.MeterAddress;
    }
    space.deviceType = s.DeviceType;
    space.stopBits = s.StopBits();
    space.meterRevision = s.MeterRevision;
    if (const qint32 rate = s.BaudRate()) space.recorded = Combination{rate, s.Protocol(), s.Parity()};
    return space;
}

}  // namespace gs::findmeter
