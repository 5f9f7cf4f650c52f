#pragma once
// frmPassword, "Node Password Entry": shown by the node setup screen before a
// change to the node. It maps its widgets to NodePasswordModel; the password
// goes to the node only in encoded form, through the node link.
#include "ethernet/node_password_model.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gs::ui {

class frmPassword : public QWidget {
    Q_OBJECT
public:
    explicit frmPassword(nodescreen::NodePasswordModel& model, QWidget* parent = nullptr);

    nodescreen::NodePasswordModel& Model() { return m_model; }
    // Shows the screen with its design-time texts over `owner`.
    void ShowScreen(QWidget* owner);
    // The model's way out (its hooks): hides the screen and tells the node
    // screen whether the node took the password.
    void Done(bool accepted);

signals:
    void accepted();
    void left();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();

    nodescreen::NodePasswordModel& m_model;
    bool m_syncing = false;
    QLabel* lblTitle = nullptr;
    QLineEdit *txtPassword = nullptr, *txtReEnter = nullptr;
    QCheckBox *chkNoProtect = nullptr, *chkForgot = nullptr;
    QLabel* lblForgot = nullptr;
    QPushButton *cmdChange = nullptr, *cmdContinue = nullptr, *cmdExit = nullptr;
};

}  // namespace gs::ui
