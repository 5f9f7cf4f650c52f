#include "virtual_clock.h"

#include <cmath>

namespace gs::sim {

double VirtualClock::SecondsSinceMidnight() { return std::fmod(m_midnightStart + double(m_now) / 1000.0, 86400.0); }

void VirtualClock::Yield()
{
    m_now += m_step;
    ++m_yields;
    for (const auto& hook : m_hooks) hook();
}

}  // namespace gs::sim
