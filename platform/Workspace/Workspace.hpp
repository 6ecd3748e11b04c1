#pragma once

#include <optional>
#include <string>

#include "platform/Workspace/RunningApplication.hpp"

namespace platform::workspace {

// The desktop's applications as this process sees them.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The application whose window is active, if any.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // This application's own identifier.
    virtual std::optional<std::string> mainBundleIdentifier() = 0;
};

}  // namespace platform::workspace
