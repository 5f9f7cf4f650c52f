#pragma once
// A progress line on standard error that a terminal can redraw in place: on a
// terminal one line, rewritten and cut to the terminal's width (a line longer
// than the width would wrap, and every redraw would leave the wrapped part
// behind); elsewhere (a pipe, a file, a log) plain lines, one a call.
#include <QString>
#include <cstdio>

namespace gs::cli {

// The width of the terminal on `fd`: the kernel's (TIOCGWINSZ), else
// $COLUMNS, else 80.
int TerminalColumns(int fd);

// `text` cut to at most `columns` characters; a cut line ends in "...".
QString FitToWidth(const QString& text, int columns);

class ProgressLine {
public:
    explicit ProgressLine(std::FILE* out = stderr);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool isTerminal() const { return m_terminal; }
    // The characters a line may hold: on a terminal one less than its width
    // now (a terminal wraps at the last column); elsewhere no limit (-1).
    int Width() const;
    // On a terminal: replaces the line, fitted to one column less than the
    // width (a terminal wraps at the last column); elsewhere: `text` and a
    // newline.
    void Show(const QString& text);
    // On a terminal: erases the line, so other output starts on a clean one.
    void Clear();

private:
    std::FILE* m_out;
    bool m_terminal = false;
    bool m_shown = false;
};

}  // namespace gs::cli
