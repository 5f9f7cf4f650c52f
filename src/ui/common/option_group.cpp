/*
 * Makes a list of option buttons act as one keyboard group. An event filter on each button watches
 * show, hide, enable and key events. UpdateTabStop gives StrongFocus to one button (the checked
 * one that can be chosen, else the first one that can be chosen) and ClickFocus to all the others.
 * The arrow keys step round the list, wrapping at both ends, and focus and click the next button
 * that can be chosen; a resulting toggled signal runs UpdateTabStop again.
 */
#include "option_group.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace gs::ui {
namespace {

// Visibility is judged relative to the button's window, not the screen, so the group is right even
// before the window is shown.
bool choosable(const QAbstractButton* b) { return b->isVisibleTo(b->window()) && b->isEnabled(); }

}  // namespace

OptionGroupKeys* OptionGroupKeys::Install(const QList<QAbstractButton*>& options)
{
    if (options.isEmpty()) return nullptr;
    // The object is parented to the first option's parent, so Qt deletes it along with that
    // parent; an empty list installs nothing and returns null.
    auto* keys = new OptionGroupKeys(options, options.first()->parent());
    keys->UpdateTabStop();
    return keys;
}

OptionGroupKeys::OptionGroupKeys(const QList<QAbstractButton*>& options, QObject* parent)
    : QObject(parent), m_options(options)
{
    for (QAbstractButton* b : m_options) {
        b->installEventFilter(this);
        connect(b, &QAbstractButton::toggled, this, &OptionGroupKeys::UpdateTabStop);
    }
}

void OptionGroupKeys::UpdateTabStop()
{
    QAbstractButton* stop = nullptr;
    // There is no break here: when several options are checked, the last checked one in list order
    // gets the stop.
    for (QAbstractButton* b : m_options)
        if (b->isChecked() && choosable(b)) stop = b;
    if (!stop)
        for (QAbstractButton* b : m_options)
            if (choosable(b)) {
                stop = b;
                break;
            }
    // The others still take a click, and the focus from the arrow keys.
    for (QAbstractButton* b : m_options) b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

bool OptionGroupKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::EnabledChange) {
        UpdateTabStop();
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        int step = 0;
        if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Right) step = 1;
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Left) step = -1;
        const int at = int(m_options.indexOf(static_cast<QAbstractButton*>(watched)));
        // Only arrow keys with no modifier (the keypad flag is ignored) are handled; other keys,
        // and objects that are not in the list, pass through unhandled.
        if (step == 0 || at < 0 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        const int n = int(m_options.size());
        for (int i = 1; i < n; ++i) {
            // The double modulo keeps the index non-negative: with n 4, at 0 and step -1, i 1
            // gives ((-1 % 4) + 4) % 4 = 3, the last option. At most n-1 other options are tried,
            // never the current one.
            QAbstractButton* next = m_options[((at + step * i) % n + n) % n];
            if (!choosable(next)) continue;
            next->setFocus(Qt::TabFocusReason);
            next->click();
            break;
        }
        // The arrow key is consumed even when no other option can be chosen.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace gs::ui
