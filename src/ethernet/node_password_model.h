#pragma once
// What the node password screen does, without drawing: it takes the node
// password, changes it or switches protection off, and hands the password to
// the node link, which sends only its encoded form. The password lives in the
// screen's boxes and here only until the exchange ends; it is never written
// anywhere.
#include "node_link.h"
#include "node_screen_texts.h"

#include <QObject>
#include <QString>
#include <optional>

namespace gs {
class MessageSink;
}

namespace gs::nodescreen {

inline constexpr char kNoProtection[] = "OpenAccess";
inline constexpr int kMaxPasswordLength = 16;

// The tests of a new password, in their order: empty, too long, a character
// that is not a letter or digit, the two entries differ.
std::optional<Notice> CheckNewPassword(const QString& password, const QString& confirmation);

class NodePasswordModel : public QObject {
    Q_OBJECT
public:
    NodePasswordModel(NodeLink& link, MessageSink& sink, QObject* parent = nullptr);

    // The two boxes, as the operator has typed them.
    QString Password = QString::fromLatin1(kNoProtection);
    QString ReEnter = QStringLiteral(" ");
    bool NoProtect = false;
    bool Forgot = false;
    QString ForgotText = QStringLiteral(" ");
    // A change: the current password was taken, the new one is being typed.
    bool Changing = false;
    // An exchange with the node is under way.
    bool Waiting = false;

    // Back to the design-time texts (each time the screen is shown).
    void Reset();
    // Continue: checks and sends. False when refused before sending.
    bool Continue();
    // Change Node Password: takes the current password first.
    bool Change();
    void NoProtectClicked(bool checked);
    void ForgotClicked(bool checked);
    void Exit();

signals:
    void Changed();
    // The node took the password (or the change): the configuration change
    // may go ahead.
    void Accepted();
    // Exit: no change to the node.
    void Left();

private:
    void OnPasswordResult(PasswordAnswer answer);
    void Clear();

    NodeLink& m_link;
    MessageSink& m_sink;
    QString m_current;
};

}  // namespace gs::nodescreen
