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
#include <functional>
#include <optional>

namespace gs {
class MessageSink;
}

namespace gs::nodescreen {

inline constexpr char kNoProtection[] = "OpenAccess";
inline constexpr int kMaxPasswordLength = 16;

// What the node password screen asks of the rest of the program: both close
// the password screen.
struct NodePasswordHooks {
    // The node took the password (or the change): the configuration change
    // may go ahead.
    std::function<void()> Accepted;
    // Exit: no change to the node.
    std::function<void()> Left;
};

class NodePasswordModel : public QObject {
    Q_OBJECT
public:
    NodePasswordModel(NodeLink& link, MessageSink& sink, NodePasswordHooks hooks, QObject* parent = nullptr);

    // The two boxes, as the operator has typed them.
    QString password() const { return m_password; }
    QString reEnter() const { return m_reEnter; }
    bool noProtect() const { return m_noProtect; }
    bool forgot() const { return m_forgot; }
    QString forgotText() const { return m_forgotText; }
    // A change: the current password was taken, the new one is being typed.
    bool changing() const { return m_changing; }
    // An exchange with the node is under way.
    bool waiting() const { return m_waiting; }

    // The operator's typing (no redraw: the boxes already show it).
    void txtPassword_Change(const QString& text) { m_password = text; }
    void txtReEnter_Change(const QString& text) { m_reEnter = text; }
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
    // The state changed: redraw from the accessors.
    void changed();

private:
    void OnPasswordResult(PasswordAnswer answer);
    void Clear();

    NodeLink& m_link;
    MessageSink& m_sink;
    NodePasswordHooks m_hooks;
    QString m_current;
    QString m_password = QString::fromLatin1(kNoProtection);
    QString m_reEnter = QStringLiteral(" ");
    bool m_noProtect = false;
    bool m_forgot = false;
    QString m_forgotText = QStringLiteral(" ");
    bool m_changing = false;
    bool m_waiting = false;
};

}  // namespace gs::nodescreen
