#pragma once
// A clock for tests: time moves only when the engine yields, by a fixed step,
// so a six-second identification runs in a few milliseconds and every wait is
// exact and repeatable.
#include "app/clock.h"

#include <QList>
#include <functional>

namespace gs::sim {

class VirtualClock final : public Clock {
public:
    qint64 NowMs() override { return m_now; }
    // Advances time by the step and runs the yield hooks.
    void Yield() override;

    void SetStepMs(qint64 step) { m_step = step < 1 ? 1 : step; }
    void Advance(qint64 ms) { m_now += ms; }
    // Called after every yield (for example to run a screen's timers).
    void OnYield(std::function<void()> hook) { m_hooks << std::move(hook); }
    qint64 Yields() const { return m_yields; }

private:
    qint64 m_now = 0;
    qint64 m_step = 1;
    qint64 m_yields = 0;
    QList<std::function<void()>> m_hooks;
};

}  // namespace gs::sim
