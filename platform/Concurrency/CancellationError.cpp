/*
 * Turns a requested stop into an exception, so that work unwinds from the points where it checks.
 */
#include "platform/Concurrency/CancellationError.hpp"

namespace platform::concurrency {

CancellationError::CancellationError() : std::runtime_error("CancellationError()") {}

void checkCancellation(const std::stop_token& token) {
    if (token.stop_requested()) throw CancellationError();
}

}  // namespace platform::concurrency
