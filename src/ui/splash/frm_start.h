#pragma once
// frmStart: the standard splash screen, in the maker's own design; a vendor
// block may re-brand it (ApplyVendorBranding). Moves on after 2500 ms, on a
// click or on any key.
#include "splash_base.h"

namespace gs::ui {

class frmStart : public SplashBase {
    Q_OBJECT
public:
    explicit frmStart(AppShell& shell, QWidget* parent = nullptr);

    QLabel* lblCorvel;
    QLabel* lblElectronics;
    QLabel* lblInc;
    QLabel* lblAppSoft;
    QLabel* lblCopyR;
    QLabel* lblRev;
    QLabel* lblContinue;

    // Background and text colour of the screen and all its labels.
    void setColors(const QColor& background, const QColor& text);

protected:
    void keyPressEvent(QKeyEvent*) override;  // Form_KeyDown: any key
};

}  // namespace gs::ui
