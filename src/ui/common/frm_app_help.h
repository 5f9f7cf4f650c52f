#pragma once
// frmAppHelp: the context help viewer. It shows one section of a help file
// pair, chosen by the topic the caller set (the navigator's HelpTopic); a missing
// or damaged pair shows a short notice instead.
#include "app/startup.h"
#include "setup/help_file.h"

#include <QWidget>

class QPushButton;
class QTextEdit;

namespace gs::ui {

class frmAppHelp : public QWidget {
    Q_OBJECT
public:
    // shell: where the page is placed and the folder of the help files;
    // topic: read at each activation (group x 100 + section).
    frmAppHelp(AppShell& shell, const qint16& topic, QWidget* parent = nullptr);
    ~frmAppHelp() override;
    QTextEdit* textBox() const { return rtbHelp; }
    QPushButton* closeButton() const { return cmdClose; }
    // True when the last load found its section (false: a notice shows).
    bool sectionFound() const { return m_found; }
    bool filesOpen() const { return m_pair.isOpen(); }
    void Form_Activate();

protected:
    void showEvent(QShowEvent*) override;
    // Escape closes the page, as its button does.
    void keyPressEvent(QKeyEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    AppShell& m_shell;
    const qint16& m_topic;
    QTextEdit* rtbHelp = nullptr;
    QPushButton* cmdClose = nullptr;
    HelpFilePair m_pair;
    bool m_found = false;
};

}  // namespace gs::ui
