#pragma once

namespace parlanto::app {

// The recovery panel, one per process.
class RecoveryPresenting {
public:
    virtual ~RecoveryPresenting() = default;

    virtual bool isVisible() const = 0;
    virtual void close() = 0;
};

}  // namespace parlanto::app
