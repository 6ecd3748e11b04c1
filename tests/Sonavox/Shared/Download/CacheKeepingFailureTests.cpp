/*
 * Pins down which failures tell the model hub to keep a cached model instead of fetching it again.
 * A table pairs sample failures with the expected reason, and the classifier runs over it twice:
 * online, where the kind of failure decides, and offline, where the mode overrides it. The mode is
 * set through a static call, so each pass sets it first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModelError.hpp"

namespace sonavox {
namespace {

using ModelHub::CacheKeepingFailure;
using platform::coreml::MLModelError;

TEST(ModelHubCacheKeepingFailure, KeepsTheCacheOnlyWhereADownloadCannotHelp) {
    struct Case {
        const char* name;
        // An exception_ptr keeps the thrown type, so unrelated exception classes fit in one table.
        std::exception_ptr failure;
        // Empty means no reason to keep the cache, as for a damaged model, where new bytes could
        // help.
        std::optional<CacheKeepingFailure> expected;
    };
    const std::vector<Case> cases = {
        {"cancellation", std::make_exception_ptr(platform::concurrency::CancellationError()),
         CacheKeepingFailure::cancellation},
        {"rate limited", std::make_exception_ptr(DownloadError::rateLimited(429, "slow down")),
         CacheKeepingFailure::transientNetworkError},
        {"stalled", std::make_exception_ptr(DownloadError::stalled("a.bin", 120)),
         CacheKeepingFailure::transientNetworkError},
        {"a format this platform cannot run",
         std::make_exception_ptr(MLModelError(MLModelError::Code::unsupportedModelFormat, "mlprogram")),
         CacheKeepingFailure::unsupportedModelFormat},
        {"a damaged model", std::make_exception_ptr(MLModelError(MLModelError::Code::io, "truncated")), std::nullopt},
        {"a file that does not parse", std::make_exception_ptr(std::runtime_error("parse error")), std::nullopt},
        {"a model missing upstream", std::make_exception_ptr(DownloadError::modelNotFound("a.mlmodelc")), std::nullopt},
    };
    HFClient::setOfflineMode(false);
    for (const auto& test : cases) EXPECT_EQ(ModelHub::cacheKeepingFailure(test.failure), test.expected) << test.name;

    HFClient::setOfflineMode(true);
    // Offline, even the damaged model yields offlineMode, since no replacement could be fetched.
    for (const auto& test : cases) {
        EXPECT_EQ(ModelHub::cacheKeepingFailure(test.failure), CacheKeepingFailure::offlineMode) << test.name;
    }
    HFClient::setOfflineMode(false);
}

}  // namespace
}  // namespace sonavox
