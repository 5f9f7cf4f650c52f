#pragma once
// Text from outside the program (a node's or a device's name, a meter's
// reply, a process name, a USB string) as a screen, a terminal or a saved
// file may show it.
#include <QString>

namespace gs {

// Control characters (C0, DEL, C1) become \xHH, visible and harmless: the
// text cannot move the cursor, clear the screen, set a window title, start a
// line of its own or cut a row. Text without them comes back as it is, so
// showing a text twice changes nothing.
QString VisibleText(const QString& text);

// A spreadsheet cell's text: one that begins with = + - @, a tab or a CR is a
// formula to a spreadsheet (a reply "=HYPERLINK(...)" would run); a leading
// apostrophe makes it text there. Other text comes back as it is.
QString NotFormula(QString text);

}  // namespace gs
