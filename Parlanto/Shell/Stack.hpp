#pragma once

class QVBoxLayout;
class QWidget;

namespace parlanto::app {

// Lays `widget` out as a vertical stack without margins, its items `spacing` pixels apart.
QVBoxLayout* verticalStack(QWidget& widget, int spacing);

}  // namespace parlanto::app
