#pragma once
// frmStartQBX: the private-label edition's splash. Moves on after 2500 ms or
// on a click (not on a key).
#include "splash_base.h"

namespace gs::ui {

class frmStartQBX : public SplashBase {
    Q_OBJECT
public:
    explicit frmStartQBX(AppShell& shell, QWidget* parent = nullptr);

    QLabel* Picture1;
    QLabel* Picture2;
    QLabel* Picture8;
    QLabel* lblMeter;
    QLabel* lblAppSoft;
    QLabel* lblCorvel;
    QLabel* lblElectronics;
    QLabel* lblCopyR;
    QLabel* lblAllRights;
    QLabel* lblRev;
};

}  // namespace gs::ui
