#pragma once

namespace parlanto::core {

// Where a dictation's text goes, as far as checking a formatter's answer cares: into a field that
// shows it, or into a terminal, whose shell runs what it is given.
enum class TextTarget { textField, terminal };

}  // namespace parlanto::core
