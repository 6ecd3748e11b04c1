/*
 * Decides which failures of a download deserve another attempt and how long to wait before it.
 * withRetry hands each failure to prepareNextAttempt, which strips a RetryAfterHint down to the
 * real failure and its delay, asks isRetryable about that failure, then either rethrows it or
 * sleeps. isCancellation is a separate test that the loop does not consult.
 */
#include "Sonavox/Shared/Download/RetryPolicy.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Concurrency/CancellationError.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "platform/Network/URLError.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox::RetryPolicy {
namespace {

using platform::network::NSError;
using platform::network::URLError;

// In seconds; caps the server's wish only, so a longer exponential backoff is kept.
constexpr double maximumServerHint = 30.0;

bool isTransientURLError(long code) {
    using Code = URLError::Code;
    switch (static_cast<Code>(code)) {
        case Code::timedOut:
        case Code::cannotConnectToHost:
        case Code::cannotFindHost:
        case Code::networkConnectionLost:
        case Code::notConnectedToInternet:
        case Code::dnsLookupFailed:
        case Code::secureConnectionFailed:
        case Code::resourceUnavailable: return true;
        default: return false;
    }
}

// Reads the status out of a wrapped error: domain "HTTP" with code 503 gives true, with 404 false.
bool isServerFailure(std::exception_ptr underlying) {
    try {
        std::rethrow_exception(underlying);
    } catch (const NSError& error) {
        return error.domain() == "HTTP" && error.code() >= 500 && error.code() <= 599;
    } catch (...) {
        return false;
    }
}

bool isCancelledNSError(const NSError& error) {
    return (error.domain() == platform::network::NSURLErrorDomain &&
            error.code() == static_cast<long>(URLError::Code::cancelled)) ||
           (error.domain() == platform::network::NSCocoaErrorDomain &&
            error.code() == platform::network::NSUserCancelledError);
}

}  // namespace

// The base class is initialised first, so the message is built from the parameter before that is
// moved into the member.
RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : std::runtime_error(localizedDescription(underlying)), underlying(std::move(underlying)), retryAfter(retryAfter) {}

bool isRetryable(std::exception_ptr error) {
    if (!error) return false;
    try {
        // Rethrowing is how the type behind an exception_ptr is found; types without a handler
        // below are not retried.
        std::rethrow_exception(error);
    } catch (const NSError& urlError) {
        return urlError.domain() == platform::network::NSURLErrorDomain && isTransientURLError(urlError.code());
    } catch (const AssetDownloader::Error& assetError) {
        return assetError.statusCode() >= 500 && assetError.statusCode() <= 599;
    } catch (const DownloadError& downloadError) {
        switch (downloadError.errorCase()) {
            case DownloadError::Case::rateLimited:
            case DownloadError::Case::stalled:
            case DownloadError::Case::invalidArtifact: return true;
            case DownloadError::Case::downloadFailed: return isServerFailure(downloadError.underlying());
            default: return false;
        }
    } catch (...) {
        return false;
    }
}

// Follows the chain of underlying errors, so an NSError that wraps a cancellation counts too. The
// walk ends with false at a null link or at an error of another type.
bool isCancellation(std::exception_ptr error) {
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const platform::concurrency::CancellationError&) {
            return true;
        } catch (const NSError& nsError) {
            if (isCancelledNSError(nsError)) return true;
            error = nsError.underlyingError();
            continue;
        } catch (...) {
        }
        return false;
    }
    return false;
}

namespace detail {

void prepareNextAttempt(std::exception_ptr failure, const std::string& label, int attempt, int maxAttempts,
                        double minBackoff, const AppLogger& logger, std::stop_token stop, Sleeper& sleeper) {
    double hintDelay = 0;
    try {
        std::rethrow_exception(failure);
    } catch (const RetryAfterHint& hint) {
        failure = hint.underlying;
        hintDelay = hint.retryAfter;
    } catch (...) {
    }
    // With maxAttempts 3 there are at most two waits; the third failure is rethrown, already freed
    // of its hint.
    if (attempt >= maxAttempts || !isRetryable(failure)) std::rethrow_exception(failure);

    // Doubles with each attempt: from 1 s the waits are 1, 2 and 4 s. After attempt 3 a hint of 60
    // is cut to 30 and wins, while a hint of 2 loses to the 4.
    const double base = minBackoff * std::pow(2.0, attempt - 1);
    const double hint = std::min(hintDelay, maximumServerHint);
    const double delay = base <= hint ? hint : base;
    logger.warning("Download attempt " + std::to_string(attempt) + " for " + label +
                   " failed: " + localizedDescription(failure) + ". Retrying in " + platform::foundation::formatFixed(delay, 1) + "s" +
                   (base < hint ? " (server Retry-After)" : "") + ".");
    sleeper.sleep(std::chrono::nanoseconds(static_cast<std::int64_t>(delay * 1e9)), stop);
}

}  // namespace detail
}  // namespace sonavox::RetryPolicy
