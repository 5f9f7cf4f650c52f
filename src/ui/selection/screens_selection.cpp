// The instrument selection screens in the program's navigation.
#include "app/program_launcher.h"
#include "ui/common/place_form.h"
#include "ui/common/screens.h"
#include "ui/selection/frm_app.h"
#include "ui/splash/frm_start.h"

namespace gs::ui {

void Screens::showSelection()
{
    SelectionHooks hooks;
    hooks.ShutdownComm = [this] { shutdownComm(); };
    hooks.ShowComm = [this] { showComm(); };
    hooks.UnloadSplash = [this] {
        if (frmStart* s = splash()) s->close();
    };
    SelectionContext context{setup(),    shell().Folder, shell().BrandCode, SystemProgramLauncher(),
                             messages(), hooks,          &QuitRequested};
    if (shell().BrandCode == 8) {
        auto* screen = qobject_cast<ui::frmAppQBX*>(frmAppQBX.data());
        if (!screen) {
            screen = new ui::frmAppQBX(context);
            frmAppQBX = screen;
            PlaceForm(screen, shell());
        }
        screen->ShowScreen();
        emit navigated(QStringLiteral("frmAppQBX"));
        return;
    }
    auto* screen = qobject_cast<ui::frmApp*>(frmApp.data());
    if (!screen) {
        screen = new ui::frmApp(context);
        frmApp = screen;
        PlaceForm(screen, shell());
    }
    screen->ShowScreen();
    emit navigated(QStringLiteral("frmApp"));
}

}  // namespace gs::ui
