#include "node_password_model.h"

#include "app/message_sink.h"
#include "node_checks.h"

namespace gs::nodescreen {

std::optional<Notice> CheckNewPassword(const QString& password, const QString& confirmation)
{
    const node::Problem p = node::CheckNewPassword(password, confirmation);
    if (p.isEmpty()) return std::nullopt;
    return Notice{p.Text, p.Title};
}

NodePasswordModel::NodePasswordModel(NodeLink& link, MessageSink& sink, QObject* parent)
    : QObject(parent), m_link(link), m_sink(sink)
{
    connect(&link, &NodeLink::PasswordResult, this, &NodePasswordModel::OnPasswordResult);
    connect(&link, &NodeLink::Disconnected, this, [this] {
        if (Waiting) {
            Waiting = false;
            emit Changed();
        }
    });
}

void NodePasswordModel::Clear()
{
    m_current.fill(u'\0');
    m_current.clear();
}

void NodePasswordModel::Reset()
{
    Password = QString::fromLatin1(kNoProtection);
    ReEnter = QStringLiteral(" ");
    NoProtect = false;
    Forgot = false;
    ForgotText = QStringLiteral(" ");
    Changing = false;
    Waiting = false;
    Clear();
    emit Changed();
}

bool NodePasswordModel::Continue()
{
    if (Waiting) return false;
    if (Changing) {
        if (const auto refused = CheckNewPassword(Password, ReEnter)) {
            m_sink.ShowMessage(refused->Text, refused->Title);
            return false;
        }
        Waiting = true;
        emit Changed();
        m_link.ChangePassword(m_current, Password);
        return true;
    }
    if (Password.isEmpty()) {
        m_sink.ShowMessage(QStringLiteral("No Password entered."), QStringLiteral("Enter Password"));
        return false;
    }
    Waiting = true;
    emit Changed();
    if (NoProtect)
        m_link.ChangePassword(Password, QString::fromLatin1(kNoProtection));
    else
        m_link.SendPassword(Password);
    return true;
}

bool NodePasswordModel::Change()
{
    if (Waiting) return false;
    if (Password.trimmed().isEmpty()) {
        m_sink.ShowMessage(QStringLiteral("The current Password must be entered before it can be changed."),
                           QStringLiteral("Enter Password"));
        return false;
    }
    // The node checks the current password together with the new one.
    m_current = Password;
    Password.clear();
    ReEnter.clear();
    NoProtect = false;
    Changing = true;
    ForgotText = QStringLiteral("Type the new Node Password in both boxes and click Continue.");
    emit Changed();
    return true;
}

void NodePasswordModel::NoProtectClicked(bool checked)
{
    NoProtect = checked;
    emit Changed();
}

void NodePasswordModel::ForgotClicked(bool checked)
{
    Forgot = checked;
    if (checked)
        m_sink.ShowMessage(QStringLiteral("If you have forgotten your password, call the factory number| on the "
                                          "opening page of this program, identify yourself,| and the factory will "
                                          "assist you in recovering your password."),
                           QStringLiteral("Password Recovery"));
    emit Changed();
}

void NodePasswordModel::Exit()
{
    Reset();
    emit Left();
}

void NodePasswordModel::OnPasswordResult(PasswordAnswer answer)
{
    if (!Waiting) return;
    Waiting = false;
    switch (answer) {
        case PasswordAnswer::Accepted:
            Reset();
            emit Accepted();
            return;
        case PasswordAnswer::Wrong:
        case PasswordAnswer::NoAnswer:
            // The link has said which ("Password Error" or "Re-Connect").
            if (Changing) {
                Changing = false;
                Password = m_current;
                Clear();
            }
            break;
    }
    emit Changed();
}

}  // namespace gs::nodescreen
