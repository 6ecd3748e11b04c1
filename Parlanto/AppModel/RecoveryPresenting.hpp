#pragma once

namespace parlanto::app {

// The recovery panel, one per process.
class RecoveryPresenting {
public:
    virtual ~RecoveryPresenting() = default;

    virtual bool isVisible() const = 0;
    // Creates the panel when needed, sizes it and brings it forward; `makeKey` also gives it the
    // keyboard focus.
    virtual void present(bool makeKey) = 0;
    virtual void close() = 0;
};

}  // namespace parlanto::app
