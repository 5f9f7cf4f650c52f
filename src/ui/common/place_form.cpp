#include "place_form.h"

#include "twips.h"

#include <QGuiApplication>
#include <QWidget>

namespace gs::ui {

void PlaceForm(QWidget* form, const AppShell& shell)
{
    if (!form) return;
    form->move(form->pos().x(), Px(shell.SavedFormTop));
    form->move(Px(shell.SavedFormLeft), form->pos().y());
}

void ShowOnTop(QWidget* form)
{
    form->show();
    // The offscreen platform (tests, pictures) has no stacking order.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) form->raise();
    form->activateWindow();
}

}  // namespace gs::ui
