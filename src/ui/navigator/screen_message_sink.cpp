/*
 * Passes each message to the screens' message box, modal or not as the sink was built.
 */
#include "screen_message_sink.h"

#include "screens.h"

namespace gs::ui {

void ScreenMessageSink::ShowMessage(const QString& text, const QString& title)
{
    m_screens.showMessage(text, title, m_modal);
}

}  // namespace gs::ui
