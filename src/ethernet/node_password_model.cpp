#include "node_password_model.h"

#include "app/message_sink.h"

namespace gs::nodescreen {

std::optional<Notice> CheckNewPassword(const QString& password, const QString& confirmation)
{
    if (password.isEmpty())
        return Notice{QStringLiteral("No Password entered.|It must contain from 1 to 16 alphanumeric characters."),
                      QStringLiteral("Password Error")};
    if (password.size() > kMaxPasswordLength)
        return Notice{QStringLiteral("Password too long.|It must contain from 1 to 16 alphanumeric characters."),
                      QStringLiteral("Password Error")};
    for (int i = 0; i < password.size(); ++i) {
        const char16_t c = password[i].unicode();
        const bool alnum = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        if (!alnum)
            return Notice{QStringLiteral("Character #") + QString::number(i + 1) +
                              QStringLiteral(" not an alphanumeric character."),
                          QStringLiteral("Invalid Character")};
    }
    if (password != confirmation)
        return Notice{QStringLiteral("Confirm Password discrepancy. Re-enter Passwords."),
                      QStringLiteral("Password Error")};
    return std::nullopt;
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
