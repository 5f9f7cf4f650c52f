#pragma once
// PlaceForm: every screen after the splash opens where the centred splash
// stood (SavedFormLeft, SavedFormTop, in twips).
#include "app/startup.h"

class QWidget;

namespace gs::ui {

// Sets the screen's top, then its left, from the saved splash position. The
// window's outer top-left corner goes there, as the splash's did.
void PlaceForm(QWidget* form, const AppShell& shell);

// Shows a screen above the others and makes it the active one.
void ShowOnTop(QWidget* form);

}  // namespace gs::ui
