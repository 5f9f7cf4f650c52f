#pragma once
// The message sink the screens give to the engine and the node routines: it
// opens the program's message box (frmMsgBox).
#include "app/message_sink.h"

namespace gs::ui {

class Screens;

class ScreenMessageSink : public MessageSink {
public:
    // modal: the caller waits until OK is pressed (the usual case); otherwise
    // the box stays open beside the screens.
    explicit ScreenMessageSink(Screens& screens, bool modal = true) : m_screens(screens), m_modal(modal) {}
    void ShowMessage(const QString& text, const QString& title) override;

private:
    Screens& m_screens;
    bool m_modal;
};

}  // namespace gs::ui
