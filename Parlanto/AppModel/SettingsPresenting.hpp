#pragma once

namespace parlanto::app {

// The settings and onboarding window, created on first use and kept.
class SettingsPresenting {
public:
    virtual ~SettingsPresenting() = default;

    // Creates the window when needed and brings it to the front.
    virtual void show() = 0;
};

}  // namespace parlanto::app
