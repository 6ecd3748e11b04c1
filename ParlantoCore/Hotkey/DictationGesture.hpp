#pragma once

namespace parlanto::core {

// What the user asked for with the shortcut and its extra bindings.
enum class DictationGesture { start, stop, handsFree, cancel, copyLast, pasteLast };

}  // namespace parlanto::core
