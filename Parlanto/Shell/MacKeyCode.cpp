/*
 * Translates Qt key events into the key codes and flag bits in which shortcuts are kept. The
 * pressed key goes through the platform's table, modifiers through the fixed mappings below, which
 * must agree with each other so that a held modifier and its own key press give the same bit.
 */
#include "Parlanto/Shell/MacKeyCode.hpp"

#include <QKeyEvent>

#include "ParlantoCore/Contracts/Shortcut.hpp"
#include "platform/Events/KeyCodeMap.hpp"

namespace parlanto::app {

using core::Shortcut;

std::optional<std::uint16_t> macKeyCode(const QKeyEvent& event) {
    // The desktop gives each key event its keysym; keys without one have no code.
    if (event.nativeVirtualKey() == 0) return std::nullopt;
    return platform::events::KeyCodeMap::virtualKeyCode(event.nativeVirtualKey());
}

std::uint64_t macModifierFlags(Qt::KeyboardModifiers modifiers) {
    // Bits add up: Control with Shift gives control | shift. Modifiers not tested here, such as
    // the keypad's, leave no trace.
    std::uint64_t flags = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) flags |= Shortcut::shift;
    if (modifiers.testFlag(Qt::ControlModifier)) flags |= Shortcut::control;
    if (modifiers.testFlag(Qt::AltModifier)) flags |= Shortcut::option;
    if (modifiers.testFlag(Qt::MetaModifier)) flags |= Shortcut::command;
    return flags;
}

std::uint64_t macModifierOfKey(int key) {
    switch (key) {
    case Qt::Key_Shift: return Shortcut::shift;
    case Qt::Key_Control: return Shortcut::control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return Shortcut::option;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return Shortcut::command;
    default: return 0;
    }
}

}  // namespace parlanto::app
