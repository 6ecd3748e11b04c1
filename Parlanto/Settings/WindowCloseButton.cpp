/*
 * Sets up a small symbol button that runs the given action when pressed by mouse or keyboard.
 */
#include "Parlanto/Settings/WindowCloseButton.hpp"

#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/Shell/ReturnPress.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

// Without a parent the symbol takes its colour from a default palette. The label serves as tooltip
// and accessible name, as the button shows no text.
WindowCloseButton::WindowCloseButton(const std::string& label, std::function<void()> action, QWidget* parent)
    : SymbolButton("xmark", 12, QSize(28, 28), secondaryColour(parent ? parent->palette() : QPalette()), parent) {
    setToolTip(QString::fromStdString(label));
    setAccessibleName(QString::fromStdString(label));
    connect(this, &QAbstractButton::clicked, std::move(action));
    pointerAwareFocus(*this);
    pressedByReturn(*this);
}

}  // namespace parlanto::app
