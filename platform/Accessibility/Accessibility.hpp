#pragma once

#include <sys/types.h>

#include "platform/Accessibility/AXUIElement.hpp"

namespace platform::accessibility {

// The desktop's accessibility interface: whether this process may use it, and the element of
// a running application.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    virtual bool isProcessTrusted() = 0;
    // The application's element; queries on it fail when no such application answers.
    virtual AXUIElementRef createApplication(pid_t pid) = 0;
};

}  // namespace platform::accessibility
