/*
 * Exercises the file downloader end to end against a local HTTP server, with files written to a
 * test folder. A test sets up routes and leftover files, calls the fixture's wrapper, then checks
 * the outcome, the files on disk, the requests the server saw and the waits the sleeper recorded.
 * Much of it concerns the partial file and the validator stored beside it, which together decide
 * whether a download resumes or starts over. Later tests cover stalls, racing processes,
 * cancellation and redirects, and a derived fixture covers small bodies fetched into memory.
 */
#include "Sonavox/Shared/Download/FileDownloader.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>
#include <future>
#include <sstream>

#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Network/NSError.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/Shared/Download/HubTest.hpp"
#include "tests/support/Eventually.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = FileDownloader::Outcome;
using testsupport::HubFile;

const std::string resolvePath = "/org/repo/resolve/main/";

// The i / 13 term shifts the letters by one more step every 13 bytes: byte 0 is 'a', byte 13 is
// 'o' (91 + 1 = 92, 92 % 26 = 14). The text repeats after 169 bytes, and the resume offsets used
// here (1000, 2000, 50000) are not multiples of that, so bytes spliced in at the wrong place show
// up in a comparison.
std::string patterned(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return text;
}

// A missing file reads as an empty string rather than throwing, so a comparison with real content
// fails with a readable message.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // downloader looks for them.
    std::ofstream(file, std::ios::binary) << text;
}

// Wraps the downloader with a fixed repository, revision and folder, and records progress. The
// path helpers mirror the names the downloader uses on disk, so tests can plant leftovers before a
// call and look for them afterwards.
class FileDownloaderTest : public HubTest {
protected:
    Outcome ensure(const RemoteFile& file, const DownloadConfig& config = DownloadConfig::default_,
                   std::stop_token stop = {},
                   const platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system()) {
        return FileDownloader::ensure(file, "org/repo", destination(file), "main", folder_ / "repo", config, std::nullopt,
                                      [this](std::int64_t written, std::int64_t expected) {
                                          // A download may run on another thread while the test
                                          // polls progress(), so both sides take the lock.
                                          std::lock_guard lock(progressMutex_);
                                          progress_.emplace_back(written, expected);
                                      },
                                      stop, sleeper_, clock);
    }

    // Returns the expected error for inspection. Exceptions of another type pass through and fail
    // the test by themselves.
    DownloadError ensureFailure(const RemoteFile& file, const DownloadConfig& config = DownloadConfig::default_) {
        try {
            ensure(file, config);
        } catch (const DownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "no DownloadError";
        // Reached when nothing was thrown. The test has already failed, and this value just lets
        // the caller's checks run on.
        return DownloadError::invalidResponse();
    }

    fs::path destination(const RemoteFile& file) const { return folder_ / "repo" / file.path; }
    // The suffix is appended to the full name, so model.bin becomes model.bin.partial, and files
    // that differ just in their extension do not share a partial file.
    fs::path partial(const RemoteFile& file) const { return destination(file).string() + ".partial"; }
    fs::path validator(const RemoteFile& file) const { return destination(file).string() + ".partial.etag"; }

    std::vector<std::pair<std::int64_t, std::int64_t>> progress() const {
        std::lock_guard lock(progressMutex_);
        return progress_;
    }

    // Mutable so that the const reader progress() can lock it.
    mutable std::mutex progressMutex_;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress_;
};

// The plain case: size and hash match, and both helper files are gone at the end. The space in the
// name must reach the server as %20, and with nothing on disk no Range may be sent.
TEST_F(FileDownloaderTest, DownloadsIntoPlaceThroughAPartialFile) {
    const auto content = patterned(300'000);
    hub_.serveFile(resolvePath + "v2/my model.bin", {.content = content, .etag = "\"e1\""});
    environment_.set("HF_TOKEN", "secret");
    const RemoteFile file{"v2/my model.bin", 300'000, platform::crypto::SHA256::hexDigest(content)};

    EXPECT_EQ(ensure(file), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), content);
    EXPECT_FALSE(fs::exists(partial(file)));
    EXPECT_FALSE(fs::exists(validator(file)));
    const auto request = hub_.requests().at(0);
    EXPECT_EQ(request.target, "/org/repo/resolve/main/v2/my%20model.bin");
    EXPECT_EQ(request.headers.value("Authorization"), "Bearer secret");
    EXPECT_FALSE(request.headers.value("Range"));
    ASSERT_FALSE(progress().empty());
    // The last report must show the full size on both sides, or a progress bar would stop short of
    // the end.
    EXPECT_EQ(progress().back(), (std::pair<std::int64_t, std::int64_t>(300'000, 300'000)));
}

// Another user of a shared folder could link the partial file to one of ours.
TEST_F(FileDownloaderTest, NeverWritesThroughALinkInPlaceOfThePartialFile) {
    hub_.serveFile(resolvePath + "model.bin", {.content = patterned(1000), .etag = "\"e1\""});
    const RemoteFile file{"model.bin", 1000};
    writeFile(folder_ / "victim", "keep");
    fs::create_directories(partial(file).parent_path());
    fs::create_symlink(folder_ / "victim", partial(file));
    // The type of the error does not matter here. What counts is that the link target keeps its
    // text and nothing appears at the destination.
    EXPECT_THROW(ensure(file), std::exception);
    EXPECT_EQ(readFile(folder_ / "victim"), "keep");
    EXPECT_FALSE(fs::exists(destination(file)));
}

// Presence alone decides: the existing file has 0 bytes against a listed 99 and is still left as
// it is, and a folder at the destination counts too.
TEST_F(FileDownloaderTest, LeavesWhatIsThereAndCreatesEmptyFilesWithoutRequests) {
    const RemoteFile existing{"present.bin", 99};
    writeFile(destination(existing), "");
    const RemoteFile folder{"Model.mlmodelc", 99};
    fs::create_directories(destination(folder));
    EXPECT_EQ(ensure(existing), Outcome::alreadyPresent);
    EXPECT_EQ(ensure(folder), Outcome::alreadyPresent);

    // A file listed at zero bytes needs no network, so it must be created before the offline check
    // could refuse it.
    HFClient::setOfflineMode(true);
    const RemoteFile empty{"deep/empty.txt", 0};
    EXPECT_EQ(ensure(empty), Outcome::createdEmpty);
    EXPECT_EQ(fs::file_size(destination(empty)), 0u);
    EXPECT_TRUE(hub_.requests().empty());
}

// A link whose target is gone does not count as a present file and is replaced by a real one. A
// link that leads to a file is kept, although its 4 bytes differ from the listed 100.
TEST_F(FileDownloaderTest, ReplacesALinkToNothingButKeepsALinkToAFile) {
    const auto content = patterned(100);
    hub_.serveFile(resolvePath + "dangling.bin", {.content = content});
    const RemoteFile dangling{"dangling.bin", 100};
    fs::create_directories(destination(dangling).parent_path());
    fs::create_symlink(folder_ / "gone.bin", destination(dangling));
    const RemoteFile linked{"linked.bin", 100};
    writeFile(folder_ / "target.bin", "kept");
    fs::create_symlink(folder_ / "target.bin", destination(linked));

    EXPECT_EQ(ensure(dangling), Outcome::downloaded);
    EXPECT_FALSE(fs::is_symlink(destination(dangling)));
    EXPECT_EQ(readFile(destination(dangling)), content);
    EXPECT_EQ(ensure(linked), Outcome::alreadyPresent);
    EXPECT_EQ(readFile(destination(linked)), "kept");
    // The one request belongs to the dangling link; the working link caused none.
    EXPECT_EQ(hub_.requests().size(), 1u);
}

TEST_F(FileDownloaderTest, ReportsAnEmptyFileThatCouldNotBeCreated) {
    // The folder exists, but nothing can be created in it.
    const fs::path destination = "/proc/sonavox-empty-file";
    // Procfs refuses new files even to root, so the result does not depend on the user running the
    // tests. The failure must surface as a filesystem error, not as a created file.
    EXPECT_THROW(FileDownloader::ensure({"empty.txt", 0}, "org/repo", destination, "main", std::nullopt,
                                        DownloadConfig::default_, std::nullopt, {}),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(FileDownloaderTest, ReplacesPlainFilesThatBlockTheFolder) {
    const auto content = patterned(10);
    hub_.serveFile(resolvePath + "a/b/c.bin", {.content = content});
    // A plain file named "a" stands where the path a/b/c.bin needs a folder, so it has to give way
    // before the download can be stored.
    writeFile(folder_ / "repo" / "a", "blocking");
    EXPECT_EQ(ensure({"a/b/c.bin", 10}), Outcome::downloaded);
    EXPECT_EQ(readFile(folder_ / "repo/a/b/c.bin"), content);
}

// With 2000 of 5000 bytes on disk, the request asks for bytes=2000- and sends the stored validator
// as If-Range, so that a server whose file has changed answers with the whole file instead of a
// tail that does not fit.
TEST_F(FileDownloaderTest, ResumesAPartialFileWithARangeGuardedByItsValidator) {
    const auto content = patterned(5000);
    hub_.serveFile(resolvePath + "model.bin", {.content = content, .etag = "abc"});
    const RemoteFile file{"model.bin", 5000};
    writeFile(partial(file), content.substr(0, 2000));
    // The trailing newline must be trimmed: the header is expected to be "abc" exactly.
    writeFile(validator(file), "abc\n");

    EXPECT_EQ(ensure(file), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), content);
    const auto request = hub_.requests().at(0);
    EXPECT_EQ(request.headers.value("Range"), "bytes=2000-");
    EXPECT_EQ(request.headers.value("If-Range"), "abc");
    // Progress counts the bytes already on disk, so the first report lies above 2000 instead of
    // starting again near zero.
    EXPECT_GT(progress().front().first, 2000);
    EXPECT_EQ(progress().front().second, 5000);
    EXPECT_EQ(log_->messagesContaining("Resuming model.bin from byte 2000 (attempt 1)").size(), 1u);
}

TEST_F(FileDownloaderTest, RestartsFromZeroWhenTheFileChangedOnTheServer) {
    const auto content = patterned(5000);
    hub_.serveFile(resolvePath + "model.bin", {.content = content, .etag = "new"});
    const RemoteFile file{"model.bin", 5000};
    // The old bytes are all 'X', which patterned() never produces, so a single one kept by mistake
    // would fail the comparison.
    writeFile(partial(file), std::string(2000, 'X'));
    writeFile(validator(file), "old");

    EXPECT_EQ(ensure(file), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), content);
    EXPECT_EQ(progress().front().second, 5000);
    EXPECT_LE(progress().front().first, 5000);
}

// The first answer is a 200 that breaks off after 1,000 bytes; the retry resumes with the
// validator taken from that answer's head.
TEST_F(FileDownloaderTest, StoresTheValidatorOfTheAnswerThatStartedThePartialFile) {
    // If-Range needs a strong validator under the HTTP rules, so a weak ETag is passed over for
    // Last-Modified. With neither header there is nothing to guard a resume, and the retry must
    // ask for the whole file.
    const auto content = patterned(5000);
    const struct {
        std::optional<std::string> etag;
        std::optional<std::string> lastModified;
        std::optional<std::string> ifRange;
    } cases[] = {
        {"\"strong\"", "Tue, 14 Nov 2023 22:13:20 GMT", "\"strong\""},
        {"W/\"weak\"", "Tue, 14 Nov 2023 22:13:20 GMT", "Tue, 14 Nov 2023 22:13:20 GMT"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    int index = 0;
    for (const auto& expected : cases) {
        const auto path = "file" + std::to_string(index++) + ".bin";
        // The flag sits behind a shared pointer because the handler has to be copyable and an
        // atomic is not. The exchange returns true just once, so the first request is cut off and
        // later ones are answered in full.
        hub_.route(resolvePath + path, [&, first = std::make_shared<std::atomic<bool>>(true)](
                                           const httplib::Request& request, httplib::Response& response) {
            if (expected.etag) response.set_header("ETag", *expected.etag);
            if (expected.lastModified) response.set_header("Last-Modified", *expected.lastModified);
            if (first->exchange(false)) return testsupport::LocalHub::dropAfter(response, content, 1000);
            if (request.has_header("Range")) {
                response.status = 206;
                // Matches the cut after 1000 bytes: the remaining 4000 are bytes 1000 to 4999 of
                // 5000.
                response.set_header("Content-Range", "bytes 1000-4999/5000");
                return response.set_content(content.substr(1000), "application/octet-stream");
            }
            response.set_content(content, "application/octet-stream");
        });
        const RemoteFile file{path, 5000};
        EXPECT_EQ(ensure(file), Outcome::downloaded) << path;
        EXPECT_EQ(readFile(destination(file)), content) << path;
        const auto requests = hub_.requestsFor(resolvePath + path);
        // One broken answer and one retry. The checks below index the second request, so the count
        // has to hold first.
        ASSERT_EQ(requests.size(), 2u) << path;
        EXPECT_EQ(requests[1].headers.value("If-Range"), expected.ifRange) << path;
        EXPECT_EQ(requests[1].headers.value("Range").has_value(), expected.ifRange.has_value()) << path;
    }
    // The three files need one retry each, and the delay starts again at one second for each file
    // rather than growing across them.
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{1.0, 1.0, 1.0}));
}

// The partial file already has the listed 4 bytes, as after a stop between the last write and the
// move. It is moved into place, and its validator must go with it.
TEST_F(FileDownloaderTest, MovesACompletePartialFileWithoutARequest) {
    const RemoteFile file{"done.bin", 4};
    writeFile(partial(file), "data");
    writeFile(validator(file), "tag");
    EXPECT_EQ(ensure(file), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), "data");
    EXPECT_FALSE(fs::exists(validator(file)));
    EXPECT_TRUE(hub_.requests().empty());
}

// Without a validator nobody can tell which version the 1000 bytes came from, so they are dropped
// and no Range is sent.
TEST_F(FileDownloaderTest, NeverResumesAPartialFileWithoutValidator) {
    const auto content = patterned(3000);
    hub_.serveFile(resolvePath + "model.bin", {.content = content, .etag = "abc"});
    const RemoteFile file{"model.bin", 3000};
    writeFile(partial(file), std::string(1000, 'X'));
    EXPECT_EQ(ensure(file), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), content);
    EXPECT_FALSE(hub_.requests().at(0).headers.value("Range"));
}

TEST_F(FileDownloaderTest, RejectsErrorPagesAndWrongSizesAndRetriesThem) {
    // In the first two rows the listed size equals the body (15 + 297 = 312 bytes, and 6 for
    // "binary"), so the size check cannot be what rejects them. The content type is compared in
    // lower case, as the reported reason shows.
    const struct {
        std::string body;
        std::string contentType;
        std::int64_t expectedSize;
        std::string reason;
        std::string sha256 = {};
    } cases[] = {
        {"<!doctype html>" + std::string(297, 'x'), "application/octet-stream", 312,
         "response body begins with HTML markup"},
        {"binary", "Text/HTML; Charset=UTF-8", 6, "server returned Content-Type: text/html; charset=utf-8"},
        {patterned(4999), "application/octet-stream", 5000, "size mismatch (expected 5000 bytes, got 4999)"},
        // Refused as it arrives: twenty mebibytes for a file listed at ten bytes are never written.
        {patterned(20 << 20), "application/octet-stream", 10, "larger than the listed 10 bytes"},
        {patterned(5000), "application/octet-stream", 5000,
         "SHA-256 mismatch (expected " + std::string(64, 'e') + ", got " +
             platform::crypto::SHA256::hexDigest(patterned(5000)) + ")",
         std::string(64, 'e')},
    };
    int index = 0;
    for (const auto& item : cases) {
        // Each row gets a path of its own, so its request count does not include those of other
        // rows.
        const auto path = "bad" + std::to_string(index++) + ".bin";
        hub_.serveFile(resolvePath + path, {.content = item.body, .etag = "t", .contentType = item.contentType});
        const RemoteFile file{path, item.expectedSize, item.sha256};
        const auto error = ensureFailure(file);
        EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidArtifact);
        EXPECT_EQ(error.reason(), item.reason);
        // The first attempt plus three retries. A rejected body leaves neither a partial file nor
        // a validator, so the next attempt cannot resume from bad bytes.
        EXPECT_EQ(hub_.requestsFor(resolvePath + path).size(), 4u);
        EXPECT_FALSE(fs::exists(partial(file)));
        EXPECT_FALSE(fs::exists(validator(file)));
        EXPECT_FALSE(fs::exists(destination(file)));
    }
}

// A 404 is final after one request, while a 500 is tried four times.
TEST_F(FileDownloaderTest, RetriesServerErrorsButNotClientErrors) {
    hub_.serveJSON(resolvePath + "missing.bin", R"({"error":"Entry not found"})", 404);
    const auto notFound = ensureFailure({"missing.bin", 10});
    EXPECT_EQ(notFound.errorCase(), DownloadError::Case::downloadFailed);
    EXPECT_EQ(notFound.errorDescription(),
              "Failed to download missing.bin: Der Vorgang konnte nicht abgeschlossen werden. (HTTP-Fehler 404.)");
    EXPECT_EQ(hub_.requestsFor(resolvePath + "missing.bin").size(), 1u);

    hub_.serveJSON(resolvePath + "broken.bin", "{}", 500);
    EXPECT_EQ(ensureFailure({"broken.bin", 10}).errorCase(), DownloadError::Case::downloadFailed);
    EXPECT_EQ(hub_.requestsFor(resolvePath + "broken.bin").size(), 4u);
    // The waits double from one second. The list holds just these three, which also shows that the
    // 404 before them caused no wait.
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
}

// Two answers with status 429 ask for 3 seconds each, and the third succeeds. The recorded waits
// are 3 and 3 instead of the usual 1 and 2, so the server's figure replaces the backoff.
TEST_F(FileDownloaderTest, WaitsAsLongAsTheServerAsksWhenRateLimited) {
    const auto content = patterned(100);
    auto calls = std::make_shared<std::atomic<int>>(0);
    hub_.route(resolvePath + "busy.bin", [=](const httplib::Request&, httplib::Response& response) {
        if (calls->fetch_add(1) < 2) {
            response.status = 429;
            response.set_header("Retry-After", "3");
            return;
        }
        response.set_content(content, "application/octet-stream");
    });
    EXPECT_EQ(ensure({"busy.bin", 100}), Outcome::downloaded);
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{3.0, 3.0}));
    EXPECT_EQ(log_->messagesContaining("(server Retry-After)").size(), 2u);
    EXPECT_EQ(log_->messagesContaining("Rate limited while downloading busy.bin (HTTP 429)").size(), 2u);
}

TEST_F(FileDownloaderTest, StartsOverAfterTheServerRejectsTheResumeRange) {
    const auto content = patterned(5000);
    hub_.serveFile(resolvePath + "model.bin", {.content = content, .etag = "abc"});
    // A size of -1 stands for an unlisted size. The 6000 bytes on disk therefore cannot be judged
    // by length, and the downloader asks for a range beyond the 5000 bytes the server has.
    const RemoteFile file{"model.bin", -1};
    writeFile(partial(file), patterned(6000));
    writeFile(validator(file), "abc");
    EXPECT_EQ(ensure(file), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), content);
    EXPECT_EQ(log_->messagesContaining("server rejected resume range (416)").size(), 1u);
    // The second request must carry no Range; repeating the rejected one would fail in the same
    // way.
    EXPECT_FALSE(hub_.requests().at(1).headers.value("Range"));
}

TEST_F(FileDownloaderTest, NeverSplicesA206ThatStartsElsewhereThanAsked) {
    const auto content = patterned(5000);
    hub_.route(resolvePath + "model.bin", [&](const httplib::Request& request, httplib::Response& response) {
        response.set_header("ETag", "abc");
        if (request.has_header("Range")) {
            response.status = 206;
            // The server claims a partial answer but starts at byte 0, not at 2000. Appending it
            // would give 2000 + 5000 = 7000 bytes, so the answer is dropped and the next request
            // asks for the whole file.
            response.set_header("Content-Range", "bytes 0-4999/5000");
        }
        response.set_content(content, "application/octet-stream");
    });
    const RemoteFile file{"model.bin", 5000};
    writeFile(partial(file), content.substr(0, 2000));
    writeFile(validator(file), "abc");
    EXPECT_EQ(ensure(file), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), content);
    EXPECT_EQ(log_->messagesContaining("does not start at the resume offset 2000").size(), 1u);
    EXPECT_FALSE(hub_.requests().at(1).headers.value("Range"));
}

// Time that passes only when the test moves it.
class HandClock : public platform::concurrency::UptimeClock {
public:
    double now() const override { return seconds_.load(); }
    // Load and store are separate steps, so one thread at a time may move the clock. Reading it
    // from the downloader's thread meanwhile is fine, as the value is atomic.
    void advance(double seconds) { seconds_.store(seconds_.load() + seconds); }

private:
    std::atomic<double> seconds_{0};
};

// Three answers in a row: one that stalls, one that drops after 50000 bytes, and one that serves
// the rest. The final content shows that nothing of the stalled answer survived.
TEST_F(FileDownloaderTest, RecoversFromAStallAndADroppedConnection) {
    const auto content = patterned(200'000);
    auto calls = std::make_shared<std::atomic<int>>(0);
    HandClock clock;
    hub_.route(resolvePath + "model.bin", [&, calls](const httplib::Request& request, httplib::Response& response) {
        response.set_header("ETag", "abc");
        const int call = calls->fetch_add(1);
        // The first answer trickles: 10 bytes per tenth of a second on the downloader's clock.
        // Time passes for nothing else, so the later answers never stall, however slow the machine.
        if (call == 0) {
            return response.set_content_provider(200'000, "application/octet-stream",
                                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                                     if (offset > 0) {
                                                         hub_.hold(5ms);
                                                         clock.advance(0.1);
                                                     }
                                                     return sink.write("dddddddddd", 10);
                                                 });
        }
        if (call == 1) return testsupport::LocalHub::dropAfter(response, content, 50'000);
        const auto range = request.get_header_value("Range");
        // Skips the 6 characters of "bytes="; the number ends at the dash, so "bytes=50000-" gives
        // 50000.
        const auto start = std::stoul(range.substr(6));
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(start) + "-199999/200000");
        response.set_content(content.substr(start), "application/octet-stream");
    });
    DownloadConfig config;
    config.minStallBytes = 1000;
    // At 10 bytes per 0.1 s about 50 bytes arrive in this half second, far below the 1000
    // required. The log cuts the window to whole seconds, which is why the expected message says
    // "in 0s".
    config.stallWindow = 0.5;
    const RemoteFile file{"model.bin", 200'000};
    EXPECT_EQ(ensure(file, config, {}, clock), Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), content);
    EXPECT_EQ(log_->messagesContaining("stalled (<1000 bytes in 0s); cancelling for retry.").size(), 1u);
    // The range starts at 50000, the length of the second answer. That answer was a complete
    // response from byte 0, so it replaced the stalled bytes instead of being added to them.
    EXPECT_EQ(hub_.requests().at(2).headers.value("Range"), "bytes=50000-");
}

// Waits at most a few milliseconds, so that racing processes retry at once.
class BriefSleeper : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token) override {
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(duration, 2ms));
    }
};

TEST_F(FileDownloaderTest, TwoProcessesRacingForOneFileEndWithItsBytesOrAClearError) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer stops a forked child of a threaded process when it starts a thread";
#endif
    const auto content = patterned(2'000'000);
    // The server runs in the parent process, so both racers draw from this one counter, and which
    // of them gets a broken answer depends on their timing.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Every other answer breaks off halfway, so that the racers resume each other's bytes.
    hub_.route(resolvePath + "big.bin", [content, calls](const httplib::Request& request, httplib::Response& response) {
        response.set_header("ETag", "\"big\"");
        size_t start = 0;
        if (const auto range = request.get_header_value("Range"); range.starts_with("bytes=")) {
            start = std::stoul(range.substr(6));
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-1999999/2000000");
        }
        const auto body = content.substr(start);
        if (calls->fetch_add(1) % 2 == 0) return testsupport::LocalHub::dropAfter(response, body, body.size() / 2);
        response.set_content(body, "application/octet-stream");
    });
    const RemoteFile file{"big.bin", 2'000'000};
    DownloadConfig config;
    config.stallWindow = 0;
    for (int run = 0; run < 4; ++run) {
        // Clears the results of the previous run, or the racers would find the file already
        // present and not race at all.
        fs::remove_all(folder_ / "repo");
        std::vector<pid_t> racers;
        for (int racer = 0; racer < 2; ++racer) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                BriefSleeper brief;
                // Exit codes carry the result to the parent: 0 for success, 1 for an expected
                // download or network error, which the two empty handlers leave in place, and 2
                // for anything else. The child ends with _exit so that it does not run the test
                // program's exit handlers.
                int code = 1;
                try {
                    FileDownloader::ensure(file, "org/repo", destination(file), "main", folder_ / "repo", config,
                                           std::nullopt, nullptr, {}, brief);
                    code = 0;
                } catch (const DownloadError&) {
                } catch (const platform::network::NSError&) {
                } catch (...) {
                    code = 2;
                }
                ::_exit(code);
            }
            racers.push_back(child);
        }
        // One deadline covers both racers. A racer that hangs is killed, which then fails the
        // WIFEXITED check instead of blocking the test run.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        int succeeded = 0;
        for (const pid_t racer : racers) {
            int status = 0;
            while (::waitpid(racer, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) ::kill(racer, SIGKILL);
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_TRUE(WIFEXITED(status)) << "run " << run;
            ASSERT_NE(WEXITSTATUS(status), 2) << "run " << run << ": an error that is not a download error";
            if (WEXITSTATUS(status) == 0) ++succeeded;
        }
        // Both racers may lose with a clear error. But once one reports success, the file must
        // hold the right bytes, whatever the other did to it.
        if (succeeded > 0) {
            EXPECT_EQ(readFile(destination(file)), content) << "run " << run;
        }
        EXPECT_FALSE(fs::exists(partial(file))) << "run " << run;
    }
}

// Cancelling must end the call with the cancelled code and without a retry, yet keep the partial
// file and its validator so that a later call can resume.
TEST_F(FileDownloaderTest, StopsAtOnceOnCancellationAndKeepsThePartialFile) {
    hub_.route(resolvePath + "model.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("ETag", "abc");
        hub_.drip(response, 1'000'000, 100, 10ms);
    });
    const RemoteFile file{"model.bin", 1'000'000};
    std::stop_source stop;
    auto pending = std::async(std::launch::async, [&] { return ensure(file, DownloadConfig::default_, stop.get_token()); });
    // Waits for the first reported bytes, so that the stop arrives in the middle of a transfer and
    // there is a partial file to keep.
    ASSERT_TRUE(testsupport::eventually([&] { return !progress().empty(); }));
    stop.request_stop();
    try {
        pending.get();
        FAIL() << "not cancelled";
    } catch (const platform::network::URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::cancelled);
    }
    EXPECT_EQ(hub_.requests().size(), 1u);
    EXPECT_GT(fs::file_size(partial(file)), 0u);
    EXPECT_EQ(readFile(validator(file)), "abc");
}

// The refusal comes before the attempt is logged and names the blocked operation, so the log shows
// no download that never began.
TEST_F(FileDownloaderTest, SendsNothingInOfflineMode) {
    HFClient::setOfflineMode(true);
    const auto error = ensureFailure({"model.bin", 10});
    EXPECT_EQ(error.errorCase(), DownloadError::Case::networkDisabled);
    EXPECT_EQ(error.operation(), "download(model.bin)");
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(log_->messagesContaining("Download attempt").empty());
}

// The override sends org/repo to mirror/repo, and the route then redirects to a second server on
// another host. The token belongs to the first host, so the redirected request must arrive without
// an Authorization header.
TEST_F(FileDownloaderTest, FollowsRepositoryOverridesAndRedirectsWithoutLeakingTheToken) {
    testsupport::LocalHub storage("127.0.0.2");
    storage.serveFile("/blobs/1", {.content = "weights"});
    hub_.route("/mirror/repo/resolve/pinned/w.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(storage.url("/blobs/1"));
    });
    ModelRegistry::setRepoOverrides({{"org", "mirror"}});
    environment_.set("HF_TOKEN", "secret");
    const RemoteFile file{"w.bin", 7};
    const auto outcome = FileDownloader::ensure(file, "org/repo", destination(file), "pinned", std::nullopt,
                                                DownloadConfig::default_, std::nullopt, {}, {}, sleeper_);
    // The overrides are set through a static call and would outlast this test, so they are cleared
    // before the checks.
    ModelRegistry::setRepoOverrides({});
    EXPECT_EQ(outcome, Outcome::downloaded);
    EXPECT_EQ(readFile(destination(file)), "weights");
    EXPECT_EQ(hub_.requests().at(0).headers.value("Authorization"), "Bearer secret");
    EXPECT_FALSE(storage.requests().at(0).headers.value("Authorization"));
}

// Covers the variant that returns the body as a string instead of writing a file. It reuses the
// server, sleeper and log of the file tests.
class FetchDataTest : public FileDownloaderTest {
protected:
    std::string fetch(const std::string& path) {
        // Allows 3 attempts with a first wait of 0.5 seconds; the request counts and waits
        // expected below follow from these two numbers.
        return FileDownloader::fetchData(*platform::network::URL::parse(hub_.url(path)), "config.json", 1024 * 1024,
                                         3, 0.5, std::nullopt, {}, sleeper_);
    }
    DownloadError fetchFailure(const std::string& path) {
        try {
            fetch(path);
        } catch (const DownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "no DownloadError";
        return DownloadError::invalidResponse();
    }
};

TEST_F(FetchDataTest, ReturnsTheBodyOfAGoodAnswer) {
    hub_.serveJSON("/config.json", R"({"a":1})");
    EXPECT_EQ(fetch("/config.json"), R"({"a":1})");
}

// The same checks as for files apply to a body held in memory, and each rejection gives its own
// reason.
TEST_F(FetchDataTest, ChecksStatusTypeAndBody) {
    hub_.serveJSON("/missing", "{}", 404);
    hub_.route("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "text/html");
    });
    hub_.serveJSON("/empty", "");
    hub_.serveJSON("/markup", "<html></html>");
    EXPECT_EQ(fetchFailure("/missing").errorCase(), DownloadError::Case::downloadFailed);
    EXPECT_EQ(fetchFailure("/page").reason(), "server returned Content-Type: text/html");
    EXPECT_EQ(fetchFailure("/empty").reason(), "empty file");
    EXPECT_EQ(fetchFailure("/markup").reason(), "response body begins with HTML markup");
    EXPECT_EQ(hub_.requestsFor("/missing").size(), 1u);
    // An empty body may be a passing fault and uses up all 3 attempts, while the 404 above is not
    // repeated.
    EXPECT_EQ(hub_.requestsFor("/empty").size(), 3u);
}

// A 503 with Retry-After is treated as rate limiting, like a 429. The waits are still the plain
// doubling from 0.5 to 1.0, so this date adds no time. After the third attempt the error is
// returned without another wait.
TEST_F(FetchDataTest, RetriesRateLimitsAfterTheServersDate) {
    hub_.route("/busy", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_header("Retry-After", "Tue, 14 Nov 2023 22:13:20 GMT");
    });
    const auto error = fetchFailure("/busy");
    EXPECT_EQ(error.message(), "Rate limited while fetching config.json (HTTP 503)");
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{0.5, 1.0}));
}

TEST_F(FetchDataTest, SendsNothingInOfflineMode) {
    HFClient::setOfflineMode(true);
    // The operation has its own name here, fetchFile instead of download, so a blocked fetch can
    // be told from a blocked file download.
    EXPECT_EQ(fetchFailure("/config.json").operation(), "fetchFile(config.json)");
    EXPECT_TRUE(hub_.requests().empty());
}

}  // namespace
}  // namespace sonavox
