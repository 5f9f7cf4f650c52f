/*
 * Builds the client from one shared exchange, a discovery part and a session part, and forwards
 * their signals unchanged, so a screen connects only to NodeClient.
 */
#include "node_client.h"

#include "node_screen_texts.h"

namespace gs::node {

// m_exchange is declared before both parts, so it is constructed first and each part can hold a
// reference to it.
NodeClient::NodeClient(ClientOptions options, QObject* parent)
    : QObject(parent), m_discovery(options, m_exchange), m_session(options, m_exchange)
{
    connect(&m_discovery, &NodeDiscovery::nodeFound, this, &NodeClient::nodeFound);
    connect(&m_session, &NodeSession::connectionStateChanged, this, &NodeClient::connectionStateChanged);
    connect(&m_session, &NodeSession::trial, this, &NodeClient::trial);
    connect(&m_session, &NodeSession::devicesListed, this, &NodeClient::devicesListed);
    connect(&m_exchange, &NodeExchange::message, this, &NodeClient::message);
    connect(&m_exchange, &NodeExchange::finished, this, &NodeClient::finished);
}

NodeClient::~NodeClient() = default;

void NodeClient::Cancel()
{
    m_discovery.Cancel();
    m_session.Cancel();
}

QString NodeClient::NoDeviceText() { return nodescreen::NoDeviceNotice().Text; }

}  // namespace gs::node
