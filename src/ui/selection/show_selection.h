#pragma once
// Shows an instrument selection screen (created on first use, placed where
// the splash stood). The communications type None opens the edition's screen;
// identification's unknown meter type always opens the standard one.
namespace gs::ui {

class Screens;

void ShowSelectionScreen(Screens& screens, bool privateLabel);

}  // namespace gs::ui
