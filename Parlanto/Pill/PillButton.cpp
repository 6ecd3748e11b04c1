/*
 * Connects the click once to a lambda that looks up the stored action at that moment, so the
 * action can be replaced later, and a click without one does nothing.
 */
#include "Parlanto/Pill/PillButton.hpp"

namespace parlanto::app {

PillButton::PillButton(std::string symbol, const std::string& label, qreal pointSize, QSize frame, QWidget* parent)
    : SymbolButton(std::move(symbol), pointSize, frame, QColor::fromRgbF(0.93f, 0.94f, 0.95f), parent) {
    setFocusPolicy(Qt::NoFocus);
    setLabel(label);
    connect(this, &QAbstractButton::clicked, [this] {
        if (action_) action_();
    });
}

void PillButton::setLabel(const std::string& label) {
    setToolTip(QString::fromStdString(label));
    setAccessibleName(QString::fromStdString(label));
}

}  // namespace parlanto::app
