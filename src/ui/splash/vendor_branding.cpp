#include "vendor_branding.h"

#include "frm_start.h"
#include "frm_start_qbx.h"
#include "ui/common/twips.h"

#include <QPalette>
#include <optional>

namespace gs::ui {
namespace {

// How a block treats one of the three name lines.
struct NameLine {
    // Keep leaves the label's text, Set replaces it and Clear empties it; all three still get the
    // new face and colours.
    enum Action { Keep, Set, Clear } action = Keep;
    const char* text = "";
    double points = 0;                  // 0 keeps the designed size
    // These are twip coordinates, converted with Px when applied; only one line in the table sets
    // them.
    std::optional<QPoint> moveTwips{};  // the one moved label
};

// Colours: a member of the shared colour table, or the block's own value.
using ColorPick = double (*)(const SharedTables&);

struct VendorBlock {
    qint16 code;
    // These are functions rather than colours, so the values are read from shell.Tables when the
    // branding is applied.
    ColorPick background;
    ColorPick text;
    NameLine lines[3];  // lblCorvel, lblElectronics, lblInc
    bool clearTitle;
    const char* rights;
};

double black(const SharedTables& t) { return t.ColorBlack; }
double white(const SharedTables& t) { return t.ColorWhite; }
double blue(const SharedTables& t) { return t.ColorBlue; }
double green(const SharedTables& t) { return t.ColorGreen; }
double lightGrey(const SharedTables& t) { return t.ColorLightGrey; }
double fail(const SharedTables& t) { return t.ColorFail; }
// The one colour of a block's own: a deep navy.
double navy(const SharedTables&) { return RgbColor(16, 32, 96); }

// The seven vendors (names and notices are this edition's own).
const VendorBlock kBlocks[] = {
    {0,
     black,
     white,
     {{NameLine::Set, "METER"}, {NameLine::Set, "APPLICATION"}, {NameLine::Set, "SOFTWARE"}},
     true,
     "Copyright 2026. All rights reserved."},
    {2,
     blue,
     white,
     {{NameLine::Set, "VALDEMAR", 28}, {NameLine::Set, "Process Controls", 28}, {NameLine::Clear}},
     false,
     "Copyright 2026 Valdemar Process Controls Ltd."},
    {3,
     lightGrey,
     black,
     {{NameLine::Set, "ORRIN", 26}, {NameLine::Set, "Measurement"}, {NameLine::Set, "Systems", 26}},
     false,
     "Copyright 2026 Orrin Measurement Systems"},
    {4,
     white,
     blue,
     {{NameLine::Set, "TESSALY AUTOMATION", 26},
      {NameLine::Set, "1400 Foundry Road, Millbrook", 16},
      {NameLine::Set, "Telephone (555) 014-2290", 16}},
     false,
     "Copyright 2026 Tessaly Automation Inc."},
    {5,
     black,
     green,
     {{NameLine::Set, "QUILLON"}, {NameLine::Set, "GAUGE"}, {NameLine::Set, "COMPANY", 28, QPoint(2760, 3840)}},
     false,
     "Copyright 2026 Quillon Gauge Company"},
    {7,
     navy,
     lightGrey,
     {{NameLine::Set, "BRACKWATER", 28}, {NameLine::Set, "Industrial", 22}, {NameLine::Set, "Supply", 22}},
     false,
     "Copyright 2026 Brackwater Industrial Supply"},
    {9,
     white,
     fail,
     {{NameLine::Set, "FENNICK"}, {NameLine::Keep}, {NameLine::Clear}},
     false,
     "Copyright 2026 Fennick Panel Instruments"},
};

const VendorBlock* blockFor(qint16 code)
{
    // A linear search in which the first block whose code matches wins; an absent code gives null,
    // which leaves frmStart unbranded apart from its revision text.
    for (const VendorBlock& b : kBlocks)
        if (b.code == code) return &b;
    return nullptr;
}

// "Font Arial": the face changes, the designed size and weight stay.
void useArial(QLabel* l, double points = 0)
{
    QFont f = l->font();
    // The family comes from the sans face at the requested size, or at 10 when none is given; bold
    // is taken from the label's current font.
    const QFont arial = ScreenFont(Face::Sans, points > 0 ? points : 10, f.bold());
    f.setFamilies(arial.families());
    // The size changes only for a positive value, such as the 28 on block 2's first two lines; a 0
    // keeps the label's designed size.
    if (points > 0) f.setPixelSize(arial.pixelSize());
    l->setFont(f);
}

void colour(QLabel* l, const QColor& background, const QColor& text)
{
    QPalette p = l->palette();
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    l->setPalette(p);
}

}  // namespace

void ApplyVendorBranding(const AppShell& shell, frmStart* start, frmStartQBX* startQBX)
{
    const QString rev = QString::fromLatin1(kRevisionText);
    if (start) start->lblRev->setText(rev);
    if (startQBX) startQBX->lblRev->setText(rev);
    const VendorBlock* block = blockFor(shell.BrandCode);
    if (!block || !start) return;

    // Background and text are resolved once and then serve every restyled label.
    const QColor bg = ColorFromValue(block->background(shell.Tables));
    const QColor fg = ColorFromValue(block->text(shell.Tables));
    // Item by item, in the order of the block's shape.
    QPalette pal = start->palette();
    pal.setColor(QPalette::Window, bg);
    start->setPalette(pal);

    QLabel* names[3] = {start->lblCorvel, start->lblElectronics, start->lblInc};
    for (int i = 0; i < 3; ++i) {
        const NameLine& line = block->lines[i];
        if (line.action == NameLine::Set)
            names[i]->setText(QString::fromUtf8(line.text));
        else if (line.action == NameLine::Clear)
            names[i]->clear();
        useArial(names[i], line.points);
        colour(names[i], bg, fg);
        // For example, block 5 sets its third line, COMPANY, to 28 points and moves it to 2760,
        // 3840 twips.
        if (line.moveTwips) names[i]->move(Px(line.moveTwips->x()), Px(line.moveTwips->y()));
    }
    useArial(start->lblAppSoft);
    colour(start->lblAppSoft, bg, fg);
    // Only block 0 clears the title, and the label still gets its face and colours first.
    if (block->clearTitle) start->lblAppSoft->clear();
    start->lblCopyR->setText(QString::fromUtf8(block->rights));
    useArial(start->lblCopyR);
    colour(start->lblCopyR, bg, fg);
    useArial(start->lblRev);
    colour(start->lblRev, bg, fg);
    // Both border rectangles take the text colour.
    start->setShapeColors(fg, fg);
    // Continue gets colours only; its font stays as designed.
    colour(start->lblContinue, bg, fg);
}

}  // namespace gs::ui
