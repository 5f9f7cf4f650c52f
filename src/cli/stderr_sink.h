#pragma once
// The message boxes of the engine and the node client, for the commands:
// standard error, the title first, a '|' starting a new line. Control
// characters (C0, DEL, C1) are shown as \xHH: a text from a meter or a node
// cannot move the cursor, clear the screen or set the terminal's title.
#include "app/message_sink.h"
#include "app/visible_text.h"

#include <cstdio>

namespace gs::cli {

class StderrSink final : public MessageSink {
public:
    // Off while a command tells what became of each step itself.
    bool Quiet = false;
    void ShowMessage(const QString& text, const QString& title) override
    {
        if (Quiet) return;
        QString t = VisibleText(text);
        t.replace(QLatin1Char('|'), QLatin1Char('\n'));
        if (!title.isEmpty()) std::fprintf(stderr, "%s: ", qPrintable(VisibleText(title)));
        std::fprintf(stderr, "%s\n", qPrintable(t));
    }
};

}  // namespace gs::cli
