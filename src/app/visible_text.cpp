/*
 * Escapes control characters for display and guards spreadsheet cells from being read as formulas.
 */
#include "visible_text.h"

namespace gs {

QString VisibleText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Tab becomes \x09 and U+009B becomes \x9B; U+00A0 and above pass unchanged.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(int(u), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString NotFormula(QString text)
{
    if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front())) text.prepend(u'\'');
    return text;
}

}  // namespace gs
