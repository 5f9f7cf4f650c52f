#pragma once
// frmAppHelp: the context help viewer. It shows one section of a help file
// pair, chosen by the topic the caller set (Screens::HelpTopic); a missing
// or damaged pair shows a short notice instead.
#include "setup/help_file.h"

#include <QWidget>

class QPushButton;
class QTextEdit;

namespace gs::ui {

class Screens;

class frmAppHelp : public QWidget {
    Q_OBJECT
public:
    explicit frmAppHelp(Screens& screens, QWidget* parent = nullptr);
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
    Screens& m_screens;
    QTextEdit* rtbHelp = nullptr;
    QPushButton* cmdClose = nullptr;
    HelpFilePair m_pair;
    bool m_found = false;
};

}  // namespace gs::ui
