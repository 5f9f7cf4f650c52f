#pragma once
// frmMsgBox: the program's own message box. It sizes itself to its text; a
// '|' in the message starts a new line. Every piece is shown, so a message
// with more than nine pieces makes the box taller, up to what the screen
// holds: beyond that the text scrolls and OK stays in view.
#include <QDialog>
#include <QStringList>
#include <functional>

class QPushButton;
class QScrollArea;

namespace gs::ui {

// The box's figures in twips.
struct MsgBoxLayout {
    int width = 0;        // the box's width: widest line (at least 1215) + 500
    int height = 0;       // 2 x lines x line height + 1500
    int okLeft = 0;       // OK centred: (width - 1215) / 2
    int okTop = 0;        // height - 1000
    int left = 0;         // (12000 - width) / 2, whatever the screen's size
    int top = 0;          // (8760 - height) / 2
    int lineHeight = 0;   // height of the first line
    bool capped = false;  // cut to the screen: the text scrolls
};

inline constexpr int kMsgBoxButtonWidth = 1215;
inline constexpr int kMsgBoxButtonHeight = 375;

// The lines of a message: the pieces between '|' characters, an empty piece
// giving an empty line.
QStringList SplitMessageLines(const QString& text);

// The layout for the lines, given how wide a line measures and how high the
// first line is, both in twips.
MsgBoxLayout ComputeMsgBoxLayout(const QStringList& lines, const std::function<int(const QString&)>& widthTwips,
                                 int lineHeightTwips);

// The layout cut to at most maxWidth x maxHeight twips (what the screen
// holds): OK keeps its place 1000 twips above the bottom and its centre, and
// the box stays on the design screen.
MsgBoxLayout CapMsgBoxLayout(const MsgBoxLayout& layout, int maxWidth, int maxHeight);

class frmMsgBox : public QDialog {
    Q_OBJECT
public:
    explicit frmMsgBox(QWidget* parent = nullptr);

    // MsgBoxText and MsgBoxTitle; the box lays itself out and redraws.
    void setMessage(const QString& text, const QString& title);
    QString text() const { return m_text; }
    QStringList lines() const { return m_lines; }
    const MsgBoxLayout& layoutTwips() const { return m_layout; }
    QPushButton* okButton() const { return cmdOK; }
    // The text's scrolling area (scroll bars show only on a capped box).
    QScrollArea* textArea() const { return m_scroll; }

    // Lays the box out and applies the title (run on every activation).
    void Form_Activate();

protected:
    void showEvent(QShowEvent*) override;

private:
    void cmdOK_Click();

    QPushButton* cmdOK = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_textPage = nullptr;
    QString m_text;
    QString m_title = QStringLiteral(" ");
    QStringList m_lines;
    MsgBoxLayout m_layout;
};

}  // namespace gs::ui
