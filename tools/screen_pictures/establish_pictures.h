#pragma once
// Pictures of the establish and instrument selection screens.
#include <QString>
#include <functional>

class QWidget;

namespace gs::ui {

void RenderEstablishAndSelection(const std::function<void(QWidget*, const QString&)>& save);

}  // namespace gs::ui
