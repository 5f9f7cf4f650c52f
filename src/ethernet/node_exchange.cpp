/*
 * Holds the state that discovery and the session share, one operation at a time. Begin claims it
 * and clears the last message. Say records each message and reports it. Finish releases the state
 * and emits finished, which the local event loop in Wait listens for.
 */
#include "node_exchange.h"

#include "app/message_sink.h"
#include "node_packets.h"

#include <QEventLoop>
#include <QRandomGenerator>

namespace gs::node {

NodeExchange::NodeExchange(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<Outcome>();
    // The first id is random in 1..65534; NextId counts up from it and skips 0 when it wraps past
    // 65535.
    m_id = quint16(QRandomGenerator::global()->bounded(1, 0xFFFF));
}

bool NodeExchange::Begin()
{
    if (m_running) return false;
    m_running = true;
    m_lastText.clear();
    m_lastTitle.clear();
    m_outcome = Outcome::Ok;
    return true;
}

void NodeExchange::Say(const QString& text, const QString& title)
{
    m_lastText = text;
    m_lastTitle = title;
    emit message(text, title);
    if (m_sink) ShowMessageBox(*m_sink, text, 1, title);
}

void NodeExchange::Finish(Outcome outcome)
{
    m_running = false;
    m_outcome = outcome;
    emit finished(outcome);
}

quint16 NodeExchange::NextId()
{
    if (++m_id == 0) m_id = 1;
    return m_id;
}

Outcome NodeExchange::Wait()
{
    if (!m_running) return m_outcome;
    QEventLoop loop;
    connect(this, &NodeExchange::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return m_outcome;
}

}  // namespace gs::node
