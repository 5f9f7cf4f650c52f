#pragma once
// How the engine and the node routines show a message without knowing about
// screens: the screens provide a sink that opens the program's message box;
// the headless commands provide one that writes to standard error; tests
// record what was shown.
#include <QString>

namespace gs {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // A '|' in the text starts a new line.
    virtual void ShowMessage(const QString& text, const QString& title) = 0;
};

}  // namespace gs
