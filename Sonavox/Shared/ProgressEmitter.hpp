#pragma once

#include <exception>
#include <mutex>
#include <optional>

#include "Sonavox/Shared/ProgressStream.hpp"

namespace sonavox {

// Publishes the progress of one long-running operation at a time as a stream of fractions
// from 0 to 1. A session starts with 0.0 and ends with 1.0 or with the error that failed it.
class ProgressEmitter {
public:
    // The current session's stream, starting a session when there is none.
    ProgressStream ensureSession();
    // Clamped into 0...1 (not-a-number counts as 0); ignored outside a session.
    void report(double progress);
    // Yields 1.0 and ends the stream; ignored outside a session.
    void finishSession();
    // Ends the current stream, if any, with `error` and closes the session.
    void failSession(std::exception_ptr error);

private:
    ProgressStream startSession();

    std::mutex mutex_;
    std::optional<ProgressStream::Continuation> continuation_;
    std::optional<ProgressStream> streamStorage_;
    bool isActive_ = false;
};

}  // namespace sonavox
