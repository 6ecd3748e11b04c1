/*
 * Covers RetryPolicy in two parts: the loop of withRetry, and the rules that sort errors into
 * transient, final and cancelled. The loop tests replace the sleeper with one that writes down the
 * waits, so the backoff is checked without spending the time, and they read the retry messages
 * from a log sink held in memory. One test uses the default sleeper instead, to stop a wait that
 * is under way. The classification tests need no fixture, as they pass finished exception pointers
 * to static functions.
 */
#include "Sonavox/Shared/Download/RetryPolicy.hpp"

#include <gtest/gtest.h>

#include <future>

#include "platform/Concurrency/CancellationError.hpp"
#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/support/Eventually.hpp"

namespace sonavox {
namespace {

using platform::network::NSError;
using platform::network::URLError;

// Stores each requested wait in seconds and returns at once. A stop requested beforehand still
// ends in a CancellationError, so a cancelled loop doesn't go on as if it had slept.
class RecordingSleeper : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
        if (stop.stop_requested()) throw platform::concurrency::CancellationError();
        waits.push_back(std::chrono::duration<double>(duration).count());
    }
    std::vector<double> waits;
};

class RetryPolicyTest : public ::testing::Test {
protected:
    // The log sink is shared by the whole process. setSink() hands back the one it replaces, which
    // TearDown() puts back so that later tests don't write into this fixture's log.
    void SetUp() override { previousSink_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previousSink_); }

    // Picks out the lines written before a wait. The final failure adds none, so their number
    // equals the number of retries.
    std::vector<std::string> retryLines() const { return log_->messagesContaining("Download attempt "); }

    const AppLogger logger_{"DownloadUtils"};
    RecordingSleeper sleeper_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
};

TEST_F(RetryPolicyTest, ReturnsTheFirstSuccess) {
    const auto result = RetryPolicy::withRetry(
        "file.bin", 4, 1.0, logger_,
        [](int attempt) {
            // Attempts count from 1. The first two fail, the third returns 3 * 10 = 30, and the
            // two failures cost waits of 1.0 and 2.0 seconds.
            if (attempt < 3) throw URLError(URLError::Code::timedOut);
            return attempt * 10;
        },
        {}, sleeper_);
    EXPECT_EQ(result, 30);
    EXPECT_EQ(sleeper_.waits, (std::vector<double>{1.0, 2.0}));
}

TEST_F(RetryPolicyTest, BacksOffExponentiallyThenThrowsTheLastError) {
    int attempts = 0;
    EXPECT_THROW(RetryPolicy::withRetry(
                     "file.bin", 4, 1.0, logger_,
                     [&](int attempt) -> int {
                         attempts = attempt;
                         throw URLError(URLError::Code::networkConnectionLost);
                     },
                     {}, sleeper_),
                 URLError);
    EXPECT_EQ(attempts, 4);
    // The wait starts at the base of 1.0 and doubles after each failure. Four attempts have three
    // waits, because after the last one the error is thrown without sleeping.
    EXPECT_EQ(sleeper_.waits, (std::vector<double>{1.0, 2.0, 4.0}));
    // The double full stop is expected: the error text ends with one and the message adds its own.
    EXPECT_EQ(retryLines(), (std::vector<std::string>{
                                "Download attempt 1 for file.bin failed: Die Netzwerkverbindung wurde unterbrochen.. Retrying in 1.0s.",
                                "Download attempt 2 for file.bin failed: Die Netzwerkverbindung wurde unterbrochen.. Retrying in 2.0s.",
                                "Download attempt 3 for file.bin failed: Die Netzwerkverbindung wurde unterbrochen.. Retrying in 4.0s.",
                            }));
}

TEST_F(RetryPolicyTest, GivesUpAtOnceOnASingleAttemptOrAnErrorThatIsNotTransient) {
    int calls = 0;
    const auto failing = [&](int) -> int {
        ++calls;
        throw URLError(URLError::Code::timedOut);
    };
    // A timeout is transient and would normally be retried, but a limit of one attempt leaves no
    // room, so the error comes out with no wait and no retry line.
    EXPECT_THROW(RetryPolicy::withRetry("x", 1, 1.0, logger_, failing, {}, sleeper_), URLError);
    EXPECT_EQ(calls, 1);
    // Here four attempts are allowed, and it is the kind of error that ends the loop at the first
    // failure.
    EXPECT_THROW(RetryPolicy::withRetry(
                     "x", 4, 1.0, logger_, [](int) -> int { throw DownloadError::modelNotFound("x"); }, {}, sleeper_),
                 DownloadError);
    EXPECT_TRUE(sleeper_.waits.empty());
    EXPECT_TRUE(retryLines().empty());
}

// A server hint can lengthen the backoff but not shorten it, and 30 seconds is the upper limit for
// it.
TEST_F(RetryPolicyTest, HonoursServerHintsUpToThirtySecondsAndUnwrapsThem) {
    const auto rateLimited = std::make_exception_ptr(DownloadError::rateLimited(429, "slow down"));
    const std::vector<double> hints = {100.0, 0.5, 4.0};  // attempts 1, 2, 3 with bases 1, 2, 4
    try {
        RetryPolicy::withRetry(
            "f", 4, 1.0, logger_,
            [&](int attempt) -> int {
                if (attempt <= 3) throw RetryPolicy::RetryAfterHint(rateLimited, hints[attempt - 1]);
                // The last attempt fails with a hint as well. The caller must receive the
                // DownloadError carried inside, not the RetryAfterHint wrapper, which the catch
                // below depends on.
                throw RetryPolicy::RetryAfterHint(rateLimited, 1.0);
            },
            {}, sleeper_);
        FAIL() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::rateLimited);
    }
    // The hint of 100 is cut to 30. The hint of 0.5 is below the regular 2.0, so 2.0 stands. The
    // hint of 4.0 equals the regular wait, so the result is 4.0 either way.
    EXPECT_EQ(sleeper_.waits, (std::vector<double>{30.0, 2.0, 4.0}));
    const auto lines = retryLines();
    // Stops the test here if the count is wrong, since the lines are indexed next.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Download attempt 1 for f failed: Hugging Face rate limit encountered: slow down. "
                        "Retrying in 30.0s (server Retry-After).");
    // The note about Retry-After is missing when the hint didn't raise the wait. That includes the
    // third attempt, where the hint and the backoff are equal.
    EXPECT_TRUE(lines[1].ends_with("Retrying in 2.0s."));
    EXPECT_TRUE(lines[2].ends_with("Retrying in 4.0s."));
}

TEST_F(RetryPolicyTest, AStopDuringTheWaitEndsTheLoopWithACancellation) {
    std::stop_source stop;
    int attempts = 0;
    auto pending = std::async(std::launch::async, [&] {
        // No sleeper is passed, so the default one is used with a base of 60 seconds. The test can
        // finish quickly just because the stop interrupts that wait.
        return RetryPolicy::withRetry(
            "f", 4, 60.0, logger_,
            [&](int) -> int {
                ++attempts;
                throw URLError(URLError::Code::timedOut);
            },
            stop.get_token());
    });
    // The retry line shows that the first attempt has failed and the loop is at its wait. Stopping
    // earlier could cancel before any attempt had been made.
    ASSERT_TRUE(testsupport::eventually([&] { return !retryLines().empty(); }));
    stop.request_stop();
    // get() also waits for the other thread to finish, so attempts can be read afterwards without
    // a lock. It must still be 1, because the stop ends the loop before a second try.
    EXPECT_THROW(pending.get(), platform::concurrency::CancellationError);
    EXPECT_EQ(attempts, 1);
}

TEST(RetryPolicyClassificationTest, TellsTransientFailures) {
    // Builds an HTTP status as an NSError in the "HTTP" domain. The domain matters below: 503 is
    // transient in this one and not in "Other".
    const auto http = [](int status) { return std::make_exception_ptr(NSError("HTTP", status)); };
    // Pairs an error with the expected answer. For downloadFailed the wrapped cause decides, so
    // 503 is retried and 404 is not. AssetDownloader's invalidResponse is checked at both ends of
    // the server error range, 500 and 599, and with -1 as a value that is no status at all.
    const std::pair<std::exception_ptr, bool> cases[] = {
        {std::make_exception_ptr(URLError(URLError::Code::timedOut)), true},
        {std::make_exception_ptr(URLError(URLError::Code::cannotConnectToHost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::cannotFindHost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::networkConnectionLost)), true},
        {std::make_exception_ptr(URLError(URLError::Code::notConnectedToInternet)), true},
        {std::make_exception_ptr(URLError(URLError::Code::dnsLookupFailed)), true},
        {std::make_exception_ptr(URLError(URLError::Code::secureConnectionFailed)), true},
        {std::make_exception_ptr(URLError(URLError::Code::resourceUnavailable)), true},
        {std::make_exception_ptr(URLError(URLError::Code::cancelled)), false},
        {std::make_exception_ptr(URLError(URLError::Code::badURL)), false},
        {std::make_exception_ptr(DownloadError::rateLimited(429, "")), true},
        {std::make_exception_ptr(DownloadError::stalled("x", 1)), true},
        {std::make_exception_ptr(DownloadError::invalidArtifact("x", "r")), true},
        {std::make_exception_ptr(DownloadError::downloadFailed("x", http(503))), true},
        {std::make_exception_ptr(DownloadError::downloadFailed("x", http(404))), false},
        {std::make_exception_ptr(DownloadError::downloadFailed("x", std::make_exception_ptr(NSError("Other", 503)))), false},
        {std::make_exception_ptr(DownloadError::modelNotFound("x")), false},
        {std::make_exception_ptr(DownloadError::htmlErrorResponse("x", "")), false},
        {std::make_exception_ptr(DownloadError::networkDisabled("x")), false},
        {std::make_exception_ptr(DownloadError::modelMissing("x", {})), false},
        {std::make_exception_ptr(DownloadError::invalidResponse()), false},
        {std::make_exception_ptr(AssetDownloader::Error::invalidResponse("x", 500)), true},
        {std::make_exception_ptr(AssetDownloader::Error::invalidResponse("x", 599)), true},
        {std::make_exception_ptr(AssetDownloader::Error::invalidResponse("x", 404)), false},
        {std::make_exception_ptr(AssetDownloader::Error::invalidResponse("x", -1)), false},
        {std::make_exception_ptr(std::runtime_error("other")), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The index is printed on failure because an exception pointer says nothing readable about
        // which entry it came from.
        EXPECT_EQ(RetryPolicy::isRetryable(cases[i].first), cases[i].second) << "case " << i;
    }
}

// A cancellation may arrive wrapped in other errors, so the check has to follow the underlying
// errors down and not stop at the outermost one.
TEST(RetryPolicyClassificationTest, FindsCancellationsAlongTheChainOfUnderlyingErrors) {
    const auto cancelled = std::make_exception_ptr(URLError(URLError::Code::cancelled));
    // The cancelled URLError sits two levels deep, which a check of just the direct cause would
    // miss.
    const auto nested = std::make_exception_ptr(
        NSError("Outer", 1, "", std::make_exception_ptr(NSError("Middle", 2, "", cancelled))));
    EXPECT_TRUE(RetryPolicy::isCancellation(nested));
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(platform::concurrency::CancellationError())));
    // In Cocoa's error domain, 3072 is the code for an operation cancelled by the user.
    EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(NSError("NSCocoaErrorDomain", 3072))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(URLError(URLError::Code::timedOut))));
    // Here the chain ends in an ordinary runtime_error, so being nested is not enough to count as
    // a cancellation.
    EXPECT_FALSE(RetryPolicy::isCancellation(
        std::make_exception_ptr(NSError("Outer", 1, "", std::make_exception_ptr(std::runtime_error("x"))))));
    EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(DownloadError::stalled("x", 1))));
}

}  // namespace
}  // namespace sonavox
