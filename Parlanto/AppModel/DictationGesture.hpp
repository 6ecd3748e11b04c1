#pragma once

namespace parlanto::app {

// What the global shortcut recognised.
enum class DictationGesture { start, stop, handsFree, cancel, copyLast, pasteLast };

}  // namespace parlanto::app
