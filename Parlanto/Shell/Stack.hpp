#pragma once

class QLabel;
class QVBoxLayout;
class QWidget;

namespace parlanto::app {

// Lays `widget` out as a vertical stack without margins, its items `spacing` pixels apart.
QVBoxLayout* verticalStack(QWidget& widget, int spacing);
// A row of a symbol and a text beside it that wraps, both aligned to the top; the two labels are
// handed back.
QWidget* symbolRow(QLabel*& symbol, QLabel*& text, QWidget* parent);

}  // namespace parlanto::app
