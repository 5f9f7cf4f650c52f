// The instrument selection screens in the program's navigation.
#include "app/program_launcher.h"
#include "ui/common/place_form.h"
#include "ui/navigator/screens.h"
#include "ui/selection/frm_app.h"
#include "ui/selection/show_selection.h"
#include "ui/splash/frm_start.h"

namespace gs::ui {

// Brand code 8 picks the private-label screen (frmAppQBX); every other code, including ones not
// listed anywhere, gets the standard frmApp.
void Screens::showSelection() { ShowSelectionScreen(*this, shell().BrandCode == 8); }

void ShowSelectionScreen(Screens& screens, bool privateLabel)
{
    Screens* self = &screens;
    SelectionHooks hooks;
    hooks.ShutdownComm = [self] { self->shutdownComm(); };
    hooks.ShowComm = [self] { self->showComm(); };
    hooks.UnloadSplash = [self] {
        if (frmStart* s = self->splash()) s->close();
    };
    // The context is rebuilt on every call, but it only reaches a screen when that screen is first
    // constructed; on later calls it goes unused.
    SelectionContext context{self->setup(),           self->shell().Folder, self->shell().BrandCode,
                             SystemProgramLauncher(), self->messages(),     hooks,
                             &self->QuitRequested};
    if (privateLabel) {
        ui::frmAppQBX* screen = self->m_frmAppQBX;
        // Each screen is created once, cached in Screens and placed by PlaceForm only then; later
        // calls just show the cached screen again.
        if (!screen) {
            screen = new ui::frmAppQBX(context);
            self->m_frmAppQBX = screen;
            PlaceForm(screen, self->shell());
        }
        screen->ShowScreen();
        emit self->navigated(QStringLiteral("frmAppQBX"));
        return;
    }
    ui::frmApp* screen = self->m_frmApp;
    if (!screen) {
        screen = new ui::frmApp(context);
        self->m_frmApp = screen;
        // This wiring sits inside the creation branch, so the held-activation callback and the
        // operationsEnded connection exist once rather than once per show.
        screen->SetActivationHeld([self] { return self->operationRunning(); });
        QObject::connect(self, &Screens::operationsEnded, screen, &ui::frmApp::ActivationResumed);
        PlaceForm(screen, self->shell());
    }
    screen->ShowScreen();
    emit self->navigated(QStringLiteral("frmApp"));
}

}  // namespace gs::ui
