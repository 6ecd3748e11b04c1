#pragma once

#include <functional>
#include <string>

#include "Parlanto/Shell/SymbolButton.hpp"

namespace parlanto::app {

// The small "xmark" button that closes a window, a banner or a sheet; its label is its tooltip and
// accessibility name.
class WindowCloseButton : public SymbolButton {
public:
    WindowCloseButton(const std::string& label, std::function<void()> action, QWidget* parent);
};

}  // namespace parlanto::app
