#pragma once
// The message sink of the tests: it keeps every message the code under test
// shows, in the forms the tests read (one list of messages, "title|text"
// lines, or texts and titles apart).
#include "app/message_sink.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace gs::test {

class RecordingSink final : public gs::MessageSink {
public:
    struct Shown {
        QString Text, Title;
    };

    void ShowMessage(const QString& text, const QString& title) override
    {
        Messages.append({text, title});
        shown << title + u'|' + text;
        texts << text;
        titles << title;
    }

    QList<Shown> Messages;
    QStringList shown;  // "title|text", one line a message
    QStringList texts, titles;

    // How many messages had this title.
    int Count(const QString& title) const
    {
        int n = 0;
        for (const Shown& m : Messages) n += m.Title == title ? 1 : 0;
        return n;
    }
    QString Last() const { return Messages.isEmpty() ? QString() : Messages.last().Text; }
    QString LastTitle() const { return Messages.isEmpty() ? QString() : Messages.last().Title; }
};

}  // namespace gs::test
