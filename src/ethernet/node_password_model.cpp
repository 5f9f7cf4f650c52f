/*
 * Keeps the node password screen's state without drawing it. Continue sends the typed password
 * through the link in one of three ways: as the password itself, as a change to kNoProtection when
 * No Protection is ticked, or, during a change, the held current password together with the new
 * one. While it waits it sets the waiting flag, which the link's PasswordResult or a disconnect
 * clears. Change moves the typed password into m_current, and a refused change restores it. Each
 * state change emits changed so the screen redraws from the accessors, and the hooks close the
 * screen on acceptance or on Exit.
 */
#include "node_password_model.h"

#include "app/message_sink.h"
#include "node_checks.h"

namespace gs::nodescreen {

NodePasswordModel::NodePasswordModel(NodeLink& link, MessageSink& sink, NodePasswordHooks hooks, QObject* parent)
    : QObject(parent), m_link(link), m_sink(sink), m_hooks(std::move(hooks))
{
    connect(&link, &NodeLink::PasswordResult, this, &NodePasswordModel::OnPasswordResult);
    // A disconnect ends the wait with no answer, so the screen is usable again; the other state,
    // including a change under way, stays as it was.
    connect(&link, &NodeLink::Disconnected, this, [this] {
        if (m_waiting) {
            m_waiting = false;
            emit changed();
        }
    });
}

void NodePasswordModel::Clear()
{
    // Overwrites each held character with zero, then empties the string.
    m_current.fill(u'\0');
    m_current.clear();
}

void NodePasswordModel::Reset()
{
    m_password = QString::fromLatin1(kNoProtection);
    m_reEnter = QStringLiteral(" ");
    m_noProtect = false;
    m_forgot = false;
    m_forgotText = QStringLiteral(" ");
    m_changing = false;
    m_waiting = false;
    Clear();
    emit changed();
}

bool NodePasswordModel::Continue()
{
    // While an exchange is pending, every action that would send is refused, so only one exchange
    // is outstanding at a time.
    if (m_waiting) return false;
    if (m_changing) {
        // A non-empty Problem from the check is shown to the operator and nothing is sent.
        if (const node::Problem refused = node::CheckNewPassword(m_password, m_reEnter); !refused.isEmpty()) {
            m_sink.ShowMessage(refused.Text, refused.Title);
            return false;
        }
        m_waiting = true;
        emit changed();
        m_link.ChangePassword(m_current, m_password);
        return true;
    }
    if (m_password.isEmpty()) {
        m_sink.ShowMessage(QStringLiteral("No Password entered."), QStringLiteral("Enter Password"));
        return false;
    }
    m_waiting = true;
    emit changed();
    // With No Protection ticked, the typed text is taken as the current password and the node is
    // asked to change it to kNoProtection.
    if (m_noProtect)
        m_link.ChangePassword(m_password, QString::fromLatin1(kNoProtection));
    else
        m_link.SendPassword(m_password);
    return true;
}

bool NodePasswordModel::Change()
{
    if (m_waiting) return false;
    if (m_password.trimmed().isEmpty()) {
        m_sink.ShowMessage(QStringLiteral("The current Password must be entered before it can be changed."),
                           QStringLiteral("Enter Password"));
        return false;
    }
    // The node checks the current password together with the new one.
    m_current = m_password;
    // Both boxes are emptied so the new password can be typed into them.
    m_password.clear();
    m_reEnter.clear();
    m_noProtect = false;
    m_changing = true;
    m_forgotText = QStringLiteral("Type the new Node Password in both boxes and click Continue.");
    emit changed();
    return true;
}

void NodePasswordModel::NoProtectClicked(bool checked)
{
    m_noProtect = checked;
    emit changed();
}

void NodePasswordModel::ForgotClicked(bool checked)
{
    m_forgot = checked;
    if (checked)
        m_sink.ShowMessage(QStringLiteral("If you have forgotten your password, call the factory number| on the "
                                          "opening page of this program, identify yourself,| and the factory will "
                                          "assist you in recovering your password."),
                           QStringLiteral("Password Recovery"));
    emit changed();
}

void NodePasswordModel::Exit()
{
    // Reset runs before the hook, so the screen shows its design-time texts the next time it
    // appears.
    Reset();
    if (m_hooks.Left) m_hooks.Left();
}

void NodePasswordModel::OnPasswordResult(PasswordAnswer answer)
{
    // An answer that arrives while nothing is pending, such as after Exit or a disconnect, is
    // ignored.
    if (!m_waiting) return;
    m_waiting = false;
    switch (answer) {
        case PasswordAnswer::Accepted:
            Reset();
            if (m_hooks.Accepted) m_hooks.Accepted();
            return;
        case PasswordAnswer::Wrong:
        case PasswordAnswer::NoAnswer:
            // The link has said which ("Password Error" or "Re-Connect").
            if (m_changing) {
                m_changing = false;
                m_password = m_current;
                Clear();
            }
            break;
    }
    emit changed();
}

}  // namespace gs::nodescreen
