#include "clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTime>

namespace gs {
namespace {

class RealClock final : public Clock {
public:
    RealClock() { m_timer.start(); }
    qint64 NowMs() override { return m_timer.elapsed(); }
    double SecondsSinceMidnight() override { return QTime::currentTime().msecsSinceStartOfDay() / 1000.0; }
    void Yield() override
    {
        // Handle what is pending, then give the processor back briefly so a
        // polling wait does not spin a core.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(500);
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
