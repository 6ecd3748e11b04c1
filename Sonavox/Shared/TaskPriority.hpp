#pragma once

namespace sonavox {

// The priority of work started detached from its caller.
enum class TaskPriority { high, medium, low, background };

}  // namespace sonavox
