#pragma once

#include <exception>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <type_traits>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Sleeper.hpp"

namespace sonavox::RetryPolicy {

// Thrown by an operation under `withRetry` when the server asked to wait before the next
// attempt; `withRetry` unwraps it and never passes it on.
class RetryAfterHint : public std::runtime_error {
public:
    RetryAfterHint(std::exception_ptr underlying, double retryAfter);

    std::exception_ptr underlying;
    double retryAfter;
};

// Transient failures that another attempt may overcome.
bool isRetryable(std::exception_ptr error);
// Cancellations by the user or the calling task.
bool isCancellation(std::exception_ptr error);

namespace detail {
// Rethrows `failure` when it ends the loop; otherwise logs and waits before attempt + 1.
void prepareNextAttempt(std::exception_ptr failure, const std::string& label, int attempt, int maxAttempts,
                        double minBackoff, const AppLogger& logger, std::stop_token stop, Sleeper& sleeper);
}  // namespace detail

// Runs `operation(attempt)` until it returns, backing off exponentially from `minBackoff`
// seconds (or longer when the server asked, up to 30 s) after each retryable failure.
// The last failure, or the first one that is not retryable, is thrown unchanged.
template <typename Operation>
std::invoke_result_t<Operation&, int> withRetry(const std::string& label, int maxAttempts, double minBackoff,
                                                const AppLogger& logger, Operation&& operation,
                                                std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system()) {
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            return operation(attempt);
        } catch (...) {
            failure = std::current_exception();
        }
        detail::prepareNextAttempt(failure, label, attempt, maxAttempts, minBackoff, logger, stop, sleeper);
    }
}

}  // namespace sonavox::RetryPolicy
