#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

AppModel::AppModel(HotkeyControl& hotkey) : hotkey_(hotkey) {
    document.observe([this](const auto&) { updateHotkey(); });
    state.observe([this](const auto&) { updatePillVisibility(); });
    shortcutCapture.observe([this](const auto&) { updateHotkey(); });
}

}  // namespace parlanto::app
