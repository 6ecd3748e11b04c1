#pragma once

#include <functional>
#include <string>

#include "Parlanto/Shell/SymbolButton.hpp"

namespace parlanto::app {

// A control of the pill: acts on the first click, never takes keyboard focus and never activates
// the application; its label is its tooltip and accessibility name.
class PillButton : public SymbolButton {
public:
    PillButton(std::string symbol, const std::string& label, qreal pointSize, QSize frame, QWidget* parent);

    // A click always runs the action given last.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void setLabel(const std::string& label);

private:
    std::function<void()> action_;
};

}  // namespace parlanto::app
