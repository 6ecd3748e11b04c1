#pragma once

#include <stdexcept>
#include <stop_token>

namespace platform::concurrency {

// What a cancelled task throws when it notices its cancellation.
class CancellationError : public std::runtime_error {
public:
    CancellationError();
};

// Throws `CancellationError` when a stop has been requested through `token`.
void checkCancellation(const std::stop_token& token);

}  // namespace platform::concurrency
