#include "clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace gs {
namespace {

class RealClock final : public Clock {
public:
    RealClock() { m_timer.start(); }
    qint64 NowMs() override { return m_timer.elapsed(); }
    void Yield() override
    {
        // Handle what is pending, then give the processor back briefly so a
        // polling wait does not spin a core.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(500);
    }

    void WaitUntil(qint64 deadlineMs) override
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 left = deadlineMs - NowMs();
        if (left <= 0) return;
        if (!QCoreApplication::instance()) {
            // No event loop to wake the wait: sleep briefly and poll again.
            QThread::usleep(500);
            return;
        }
        // A timer at the deadline, so the wait below ends by then even when
        // nothing else happens; any earlier event ends it sooner.
        QTimer wake;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        wake.start(int(std::min<qint64>(left, 1 << 30)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

private:
    QElapsedTimer m_timer;
};

}  // namespace

Clock& SystemClock()
{
    static RealClock clock;
    return clock;
}

}  // namespace gs
