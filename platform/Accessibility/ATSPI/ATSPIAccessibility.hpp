#pragma once

#include "platform/Accessibility/Accessibility.hpp"

namespace platform::accessibility {

// The desktop's accessibility interface over AT-SPI 2: applications are found by process id
// among the registry's children; the focused window is the application's active frame and the
// focused element its focused descendant; text positions are converted to UTF-16 units.
// AT-SPI offers no manual-accessibility switch and no settable selected text; those attributes
// answer as unsupported. Every read goes over the process's own connection to the accessibility
// bus (ATSPIBus) and is bounded: each call by the element's messaging time-out, but at least a
// second, each read by four seconds. A read that an application leaves unanswered in time, in any
// of its calls, answers `AXError::cannotComplete` and never what it found until then; an
// application the registry does not name in time gives an element whose reads all answer so.
// Usable from any thread.
class ATSPIAccessibility : public Accessibility {
public:
    // True when the AT-SPI registry answers.
    bool isProcessTrusted() override;
    AXUIElementRef createApplication(pid_t pid) override;
};

}  // namespace platform::accessibility
