/*
 * Advances virtual time only when the engine yields, then runs the hooks.
 */
#include "virtual_clock.h"

namespace gs::sim {

void VirtualClock::Yield()
{
    m_now += m_step;
    ++m_yields;
    for (const auto& hook : m_hooks) hook();
}

}  // namespace gs::sim
