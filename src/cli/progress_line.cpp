/*
 * Redraws one progress line in place: on a terminal Show returns to column one, erases the line
 * and writes the text cut to fit, and Clear erases what Show left.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace gs::cli {

int TerminalColumns(int fd)
{
    winsize size{};
    // On a pipe or file the ioctl fails, and a zero column count means the kernel knows no size,
    // so $COLUMNS is tried next.
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariable("COLUMNS").trimmed().toInt(&ok);
    return ok && columns > 0 ? columns : 80;
}

QString FitToWidth(const QString& text, int columns)
{
    if (columns <= 0) return {};
    if (text.size() <= columns) return text;
    if (columns <= 3) return text.left(columns);
    // With 10 columns, a 15-character text becomes its first 7 characters plus "...".
    return text.left(columns - 3) + QStringLiteral("...");
}

ProgressLine::ProgressLine(std::FILE* out) : m_out(out), m_terminal(isatty(fileno(out)) == 1) {}

int ProgressLine::Width() const { return m_terminal ? qMax(1, TerminalColumns(fileno(m_out)) - 1) : -1; }

void ProgressLine::Show(const QString& text)
{
    if (m_terminal) {
        const QString fitted = FitToWidth(text, Width());
        // The erase after "\r" keeps a shorter text from leaving the tail of a longer earlier one.
        std::fprintf(m_out, "\r\033[K%s", fitted.toLocal8Bit().constData());
        m_shown = true;
    } else {
        std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    }
    std::fflush(m_out);
}

void ProgressLine::Clear()
{
    // Without a shown line nothing is written, so the destructor adds no escape codes when Show
    // never ran.
    if (!m_terminal || !m_shown) return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_shown = false;
}

}  // namespace gs::cli
