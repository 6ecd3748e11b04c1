/*
 * Tests resumable downloads to a file at two levels. The first tests feed response heads, byte
 * chunks and completion straight into the delegate through a harness and read the outcome from a
 * future, so offsets, totals and stall windows can be checked with exact numbers. The later ones
 * run whole transfers through `streamDownload`, mostly against a local HTTP hub, and check what
 * the caller gets back or catches and what is left in the partial file. In the harness tests a
 * response comes before any data, and completion comes last because it yields the result.
 */
#include "Sonavox/Shared/Download/StreamingDownloadDelegate.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>
#include <sstream>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/FileDownloader.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "platform/Network/URLError.hpp"
#include "platform/Network/URLSession.hpp"
#include "tests/Sonavox/Shared/Download/HubTest.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::network::ResponseDisposition;
using platform::network::URL;
using platform::network::URLError;
using platform::network::URLRequest;
using platform::network::URLResponse;
using platform::network::URLSessionDataTask;

// A length of -1 stands for an unknown body size; the tests expect it to come back as an expected
// total of -1 unless Content-Range gives a better one.
URLResponse head(int status, std::int64_t length, std::optional<std::string> contentRange = std::nullopt) {
    URLResponse response;
    response.isHTTP = true;
    response.statusCode = status;
    response.expectedContentLength = length;
    if (contentRange) response.headers.add("Content-Range", *contentRange);
    return response;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drives a delegate by hand, without a transfer: its task is never resumed, and the
// watchdog's clock is moved by the test.
class DelegateHarness {
public:
    // Seconds. This is both the stall window given to the delegate and the default step of
    // `tick()`, so a plain `tick()` always moves the clock by one full window.
    static constexpr double window = 120;

    DelegateHarness(fs::path destination, std::int64_t resumeOffset, std::int64_t minStallBytes = 1'048'576)
        : delegate_(std::make_shared<StreamingDownloadDelegate>(
              std::move(destination), resumeOffset, "model.bin", minStallBytes, window,
              [this](std::int64_t written, std::int64_t expected) { progress.emplace_back(written, expected); },
              nullptr, time_)),
          session_(platform::network::URLSession::make({}, delegate_)),
          task_(session_->dataTask(URLRequest(*URL::parse("http://127.0.0.1:9/")))) {
        // Attaching waits for the constructor body because it needs the finished task, and because
        // `result_` has by then taken its future from the promise. Once the promise is moved away,
        // no future could be had from it.
        delegate_->attach(std::move(continuation_), task_);
    }

    ResponseDisposition respond(const URLResponse& response) { return delegate_->didReceiveResponse(*task_, response); }
    void send(size_t bytes, char fill = 'x') { delegate_->didReceiveData(*task_, std::string(bytes, fill)); }
    // Moves the clock on by `seconds` and lets the watchdog look.
    void tick(double seconds = window) {
        time_.advance(seconds);
        delegate_->checkStall();
    }
    // Completion settles the promise given to `attach()`, so `get()` either returns the response
    // or rethrows the delegate's error in the test. A future can be read once, so call this once
    // per harness.
    URLResponse complete(std::exception_ptr error = nullptr) {
        delegate_->didComplete(*task_, error);
        return result_.get();
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

private:
    // Declared ahead of `delegate_`, whose constructor receives it: members are built in
    // declaration order, so moving it below would pass an object not yet constructed.
    platform::concurrency::ManualTime time_;
    std::shared_ptr<StreamingDownloadDelegate> delegate_;
    std::shared_ptr<platform::network::URLSession> session_;
    std::shared_ptr<URLSessionDataTask> task_;
    std::promise<URLResponse> continuation_;
    std::future<URLResponse> result_ = continuation_.get_future();
};

// Runs the body and hands back the DownloadError it throws, so a test can look at its case or
// text. Other exception types pass through and fail the test. If nothing is thrown, the failure is
// recorded and a placeholder error is returned, since a function with a return value cannot use
// the fatal `FAIL()`.
template <typename Body>
DownloadError downloadError(Body body) {
    try {
        body();
    } catch (const DownloadError& error) {
        return error;
    }
    ADD_FAILURE() << "no DownloadError";
    return DownloadError::invalidResponse();
}

class StreamingDownloadTest : public HubTest {
protected:
    fs::path partial_ = folder_ / "model.bin.partial";
};

TEST_F(StreamingDownloadTest, WritesA206AtTheResumeOffsetAndTakesTheTotalFromContentRange) {
    // Bytes past the offset (another writer's tail) are replaced, not appended to.
    std::ofstream(partial_) << std::string(5'000'000, 'o') << std::string(100, 'z');
    // The offset is 5,000,000 while the file holds 5,000,100 bytes, so the 100 'z' bytes lie just
    // where the new data must land.
    DelegateHarness harness(partial_, 5'000'000);
    EXPECT_EQ(harness.respond(head(206, 4'000'000, "bytes 5000000-8999999/9000000")), ResponseDisposition::allow);
    harness.send(1000, 'n');
    EXPECT_EQ(harness.complete().statusCode, 206);
    // Progress counts the resumed bytes too: 5,000,000 + 1,000 written. The expected total is that
    // of the whole file, 9,000,000, not the 4,000,000 bytes of this response.
    EXPECT_EQ(harness.progress.front(), (std::pair<std::int64_t, std::int64_t>(5'001'000, 9'000'000)));
    const auto content = readFile(partial_);
    // Appending would have given 5,001,100 bytes. The substring below starts one byte before the
    // offset to show that the last old byte survives and the new ones follow it directly.
    EXPECT_EQ(content.size(), 5'001'000u);
    EXPECT_EQ(content.substr(4'999'999), "o" + std::string(1000, 'n'));

    // A length that would carry the total past the 64-bit range holds at its end.
    DelegateHarness huge(partial_, 5'001'000);
    // The '*' leaves the total open, so it has to come from offset plus length. 5,001,000 plus the
    // largest 64-bit value would overflow, hence the clamp to that value.
    huge.respond(head(206, std::numeric_limits<std::int64_t>::max(), "bytes 5001000-5001009/*"));
    huge.send(10);
    huge.complete();
    EXPECT_EQ(huge.progress.front(),
              (std::pair<std::int64_t, std::int64_t>(5'001'010, std::numeric_limits<std::int64_t>::max())));
}

// Writing at offset 20 of a 10-byte file would leave a gap of bytes nobody downloaded. The
// delegate answers `cancel`, and completion then throws invalidArtifact even though it is passed
// no error. The file keeps its 10 bytes.
TEST_F(StreamingDownloadTest, RefusesA206WhenThePartialFileIsShorterThanTheResumeOffset) {
    std::ofstream(partial_) << std::string(10, 'o');
    DelegateHarness harness(partial_, 20);
    EXPECT_EQ(harness.respond(head(206, 5, "bytes 20-24/25")), ResponseDisposition::cancel);
    EXPECT_EQ(downloadError([&] { harness.complete(); }).errorCase(), DownloadError::Case::invalidArtifact);
    EXPECT_EQ(readFile(partial_), std::string(10, 'o'));
}

TEST_F(StreamingDownloadTest, StartsOverOnAnyOther2xxAndFindsTheExpectedTotal) {
    // The number after the slash in Content-Range wins when it is usable, as in 12 over a length
    // of 10. With '*' or a negative total the content length counts, and if that is -1 too, the
    // total stays unknown.
    const struct {
        URLResponse response;
        std::int64_t expectedTotal;
    } cases[] = {
        {head(200, 10), 10},
        {head(200, -1), -1},
        {head(200, 10, "bytes 0-9/*"), 10},
        {head(200, 10, "bytes 0-9/12/"), 12},
        {head(200, 10, "bytes 0-9/-5"), 10},
        {head(200, -1, "bytes 0-9/-5"), -1},
        {head(200, std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& item : cases) {
        std::ofstream(partial_) << "stale bytes from before";
        // 23 is the exact size of the stale text, so the resume itself would be valid. It is the
        // 200 status that makes the delegate drop the old bytes: progress reads 10 rather than 33,
        // and the file holds just the new data.
        DelegateHarness harness(partial_, 23);
        harness.respond(item.response);
        harness.send(10);
        EXPECT_EQ(harness.complete().statusCode, 200);
        EXPECT_EQ(harness.progress.front(), (std::pair<std::int64_t, std::int64_t>(10, item.expectedTotal)));
        EXPECT_EQ(readFile(partial_), std::string(10, 'x'));
    }
}

TEST_F(StreamingDownloadTest, DeclaresAStallBelowTheMinimumBytesPerWindow) {
    DelegateHarness slow(partial_, 0);
    slow.respond(head(200, -1));
    slow.send(1'000'000);
    // At 119 s the window is still open, so this look must not judge it. One second later it
    // closes with 2,000,000 bytes, above the minimum of 1,048,576, and a new window begins. That
    // one gets 40,000 bytes in 120 s and counts as a stall.
    slow.tick(DelegateHarness::window - 1);
    slow.send(1'000'000);
    slow.tick(1);
    slow.send(40'000);
    slow.tick();
    // The transfer ends with a plain `cancelled` error, as a cancelled task would. The delegate
    // must report the stall instead, so the caller can tell it from a cancellation of its own.
    EXPECT_EQ(downloadError([&] { slow.complete(std::make_exception_ptr(URLError(URLError::Code::cancelled))); })
                  .errorDescription(),
              "Download of model.bin stalled (no meaningful progress for 120s); cancelled for retry.");
    EXPECT_EQ(log_->messagesContaining("Download of model.bin stalled (<1048576 bytes in 120s); cancelling for retry.")
                  .size(),
              1u);

    // Exactly the minimum in each window is enough: the stall rule is "less than", not "at most".
    // Three windows in a row show that the count starts afresh each time.
    DelegateHarness steady(partial_, 0);
    steady.respond(head(200, -1));
    for (int window = 0; window < 3; ++window) {
        steady.send(1'048'576);
        steady.tick();
    }
    EXPECT_EQ(steady.complete().statusCode, 200);
}

// No byte arrives in either window. The 2,000,000 resumed bytes exceed the 1,048,576 minimum, so
// counted as progress they carry the first window; the second gains nothing and stalls. Completion
// throws although no error is passed in.
TEST_F(StreamingDownloadTest, CountsTheResumedBytesAsProgressOfTheFirstWindow) {
    std::ofstream(partial_) << std::string(2'000'000, 'o');
    DelegateHarness harness(partial_, 2'000'000);
    harness.respond(head(206, 10, "bytes 2000000-2000009/2000010"));
    harness.tick();
    harness.tick();
    EXPECT_EQ(downloadError([&] { harness.complete(); }).errorCase(), DownloadError::Case::stalled);
}

// An HTTP error status is returned, not thrown, so callers have to check the status code
// themselves. The error body must not end up in the destination, which here is not even created.
TEST_F(StreamingDownloadTest, ReturnsErrorStatusesWithoutTouchingThePartialFile) {
    hub_.serveJSON("/missing", R"({"error":"not found"})", 404);
    const auto response = FileDownloader::streamDownload(URLRequest(*URL::parse(hub_.url("/missing"))), partial_, 0,
                                                         "missing", 1, 10.0, std::nullopt, nullptr, nullptr);
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_FALSE(fs::exists(partial_));
}

TEST_F(StreamingDownloadTest, CallsBackWithTheHeadBeforeAnyByteIsWritten) {
    hub_.serveFile("/file", {.content = "abcdef", .etag = "\"t\""});
    std::optional<std::uintmax_t> sizeAtHead;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::ofstream(partial_) << "old";
    const auto response = FileDownloader::streamDownload(
        URLRequest(*URL::parse(hub_.url("/file"))), partial_, 0, "file", 1, 10.0, std::nullopt,
        [&](std::int64_t written, std::int64_t expected) { progress.emplace_back(written, expected); },
        [&](const URLResponse& answer) {
            EXPECT_EQ(answer.value("ETag"), "\"t\"");
            // Still 3, the size of "old", when the callback runs: the existing file is not emptied
            // until after the head has been handed over.
            sizeAtHead = fs::file_size(partial_);
        });
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(sizeAtHead, 3u);
    EXPECT_EQ(readFile(partial_), "abcdef");
    EXPECT_EQ(progress.back(), (std::pair<std::int64_t, std::int64_t>(6, 6)));
}

// Covers both ways to fall short: no answer at all, and an answer that keeps trickling below the
// minimum rate. The second shows that arriving bytes alone do not keep a transfer alive.
TEST_F(StreamingDownloadTest, TheWatchdogCancelsASilentOrSlowTransfer) {
    hub_.route("/silent", [&](const httplib::Request&, httplib::Response&) { hub_.hold(10s); });
    hub_.route("/drip", [&](const httplib::Request&, httplib::Response& response) {
        hub_.drip(response, 1'000'000, 100, 20ms);
    });
    for (const char* path : {"/silent", "/drip"}) {
        const auto started = std::chrono::steady_clock::now();
        const auto error = downloadError([&] {
            FileDownloader::streamDownload(URLRequest(*URL::parse(hub_.url(path))), partial_, 0, path, 1'048'576, 1.0,
                                           std::nullopt, nullptr, nullptr);
        });
        EXPECT_EQ(error.errorCase(), DownloadError::Case::stalled) << path;
        // The window is 1 s, so 5 s leaves slack for a busy machine while staying below the 10 s
        // hold of the silent route. Waiting for the server to finish would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << path;
    }
}

TEST_F(StreamingDownloadTest, AProgressHandlerThatThrowsEndsTheTransferAndTheCallerGetsItsError) {
    hub_.serveFile("/file", {.generatedSize = 3'000'000});
    // Not derived from std::exception, so it reaches the caller with its type intact only if the
    // transfer carries the exception on as it is. The count of 1 shows that no further chunk is
    // reported after the throw.
    struct HandlerFailure {};
    int calls = 0;
    EXPECT_THROW(FileDownloader::streamDownload(URLRequest(*URL::parse(hub_.url("/file"))), partial_, 0, "file", 1,
                                                10.0, std::nullopt,
                                                [&](std::int64_t, std::int64_t) {
                                                    ++calls;
                                                    throw HandlerFailure{};
                                                },
                                                nullptr),
                 HandlerFailure);
    EXPECT_EQ(calls, 1);
}

TEST_F(StreamingDownloadTest, AForkedChildExitsNormallyAfterADownload) {
    {
        // A hub of its own, whose threads end before the fork: the child inherits no connection that
        // only a thread it does not have still holds, which its leak check would report.
        testsupport::LocalHub hub;
        hub.serveFile("/file", {.content = "abcdef"});
        FileDownloader::streamDownload(URLRequest(*URL::parse(hub.url("/file"))), partial_, 0, "file", 1'048'576, 120.0,
                                       std::nullopt, nullptr, nullptr);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // `std::exit` rather than `_exit`, because exit handlers and static destructors are what is
    // under test. Fork copies only the calling thread, so cleanup that waits for a background
    // thread would never return in the child.
    if (child == 0) std::exit(0);
    int status = 0;
    // A hang lasts; a sanitizer build's leak check at the child's exit, scanning the whole inherited
    // heap, takes seconds of its own on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polling with WNOHANG keeps a hung child from blocking the test as well. It returns 0 while
    // the child runs; past the deadline the child is killed and reaped before `FAIL()` leaves the
    // function.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the child hangs at exit";
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(StreamingDownloadTest, StopsOnTheFirstFailedWriteAndReportsIt) {
    // /dev/full accepts the seek of a resumed transfer and fails every write with ENOSPC.
    hub_.route("/file", [](const httplib::Request&, httplib::Response& response) {
        response.status = 206;
        // Matches the resume offset of 10 passed below: 1,000,000 bytes from position 10 end at
        // 1,000,009, for a total of 1,000,010.
        response.set_header("Content-Range", "bytes 10-1000009/1000010");
        response.set_content(std::string(1'000'000, 'x'), "application/octet-stream");
    });
    int chunks = 0;
    try {
        FileDownloader::streamDownload(URLRequest(*URL::parse(hub_.url("/file"))), "/dev/full", 10, "file", 1, 10.0,
                                       std::nullopt, [&](std::int64_t, std::int64_t) { ++chunks; }, nullptr);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
    // Progress is reported only after a write has succeeded, so the handler is not called for the
    // chunk that failed.
    EXPECT_EQ(chunks, 0);
}

TEST_F(StreamingDownloadTest, ACancellationBeforeTheTransferStartsWritesNothing) {
    hub_.serveFile("/file", {.content = "abc"});
    std::stop_source stop;
    // Stopped before the call, so the token is already set on entry. The caller gets a
    // CancellationError, not a URLError or a stall, and no empty partial file is left behind.
    stop.request_stop();
    EXPECT_THROW(FileDownloader::streamDownload(URLRequest(*URL::parse(hub_.url("/file"))), partial_, 0, "file", 1,
                                                10.0, std::nullopt, nullptr, nullptr, stop.get_token()),
                 platform::concurrency::CancellationError);
    EXPECT_FALSE(fs::exists(partial_));
}

TEST_F(StreamingDownloadTest, NeverReadsALocalFile) {
    const auto source = folder_ / "source.bin";
    // The source exists and is readable, so the refusal comes from the URL's scheme and not from a
    // missing file.
    std::ofstream(source) << "local";
    try {
        FileDownloader::streamDownload(URLRequest(*URL::parse("file://" + source.string())), partial_, 0, "source", 1,
                                       10.0, std::nullopt, nullptr, nullptr);
        FAIL() << "no error";
    } catch (const URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), URLError::Code::unsupportedURL);
    }
    EXPECT_FALSE(fs::exists(partial_));
}

}  // namespace
}  // namespace sonavox
