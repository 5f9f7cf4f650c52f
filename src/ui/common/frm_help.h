#pragma once
// frmHelp: the general help page opened by the Help button of the
// communications setup screen. The Ethernet paragraph is left out in the
// private-label edition.
#include "app/startup.h"

#include <QStringList>
#include <QWidget>

class QPushButton;

namespace gs::ui {

// The page's rows (the first row is empty), for a brand code.
QStringList GeneralHelpLines(qint16 brandCode);

class frmHelp : public QWidget {
    Q_OBJECT
public:
    // shell: where the page is placed and which edition it describes.
    explicit frmHelp(AppShell& shell, QWidget* parent = nullptr);
    QStringList lines() const { return m_lines; }
    QPushButton* okButton() const { return cmdOK; }
    void Form_Activate();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    // Escape closes the page, as its button does.
    void keyPressEvent(QKeyEvent*) override;

private:
    AppShell& m_shell;
    QPushButton* cmdOK = nullptr;
    QStringList m_lines;
};

}  // namespace gs::ui
