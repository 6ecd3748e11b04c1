/*
 * Runs AssetDownloader against a local HTTP server from the HubTest fixture, which also supplies a
 * scratch folder, a captured log and a sleeper that records retry waits. A download either returns
 * its bytes through fetchData or reaches a destination through ensure, which hands the bytes to a
 * writer or moves a file into place. Failure tests send the same fault through these ways and
 * check the error, the number of requests, the waits and that an existing destination is left as
 * it was.
 */
#include "Sonavox/Shared/Download/AssetDownloader.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/Shared/Download/HubTest.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using AssetDownloader::Descriptor;
using AssetDownloader::TransferMode;
using platform::network::URL;

std::string readFile(const fs::path& file) {
    // Binary mode keeps line endings untouched. A file that cannot be opened reads as an empty
    // string, so comparing with "kept" also catches a deleted destination.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The size limit given to every download made here; the 200,000-byte bodies of the retry tests fit
// well within it.
constexpr std::uint64_t maximumBytes = 1024 * 1024;

class AssetDownloaderTest : public HubTest {
protected:
    // Fills in what the tests share and passes the fixture's sleeper, so retry waits can be read
    // back from sleeper_.waits(). The path must form a valid URL, because the result of parse is
    // dereferenced unchecked.
    fs::path ensure(const std::string& path, const fs::path& destination, bool skipIfExists, TransferMode mode,
                    std::stop_token stop = {}) {
        return AssetDownloader::ensure(
            Descriptor{"lexicon", *URL::parse(hub_.url(path)), destination, skipIfExists, std::move(mode), maximumBytes},
            *HFClient::session(), logger_, stop, sleeper_);
    }
    std::string fetch(const std::string& path, std::stop_token stop = {}) {
        return AssetDownloader::fetchData(*URL::parse(hub_.url(path)), "table", maximumBytes, *HFClient::session(),
                                          logger_, stop, sleeper_);
    }

    // Fetching into memory, and ensuring `destination` through a writer and through a file.
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> everyWay(const fs::path& destination) {
        return {
            {"in memory", [this](const std::string& path) { fetch(path); }},
            {"to a writer",
             [this, destination](const std::string& path) { ensure(path, destination, false, TransferMode::data()); }},
            {"to a file",
             [this, destination](const std::string& path) { ensure(path, destination, false, TransferMode::file()); }},
        };
    }

    const AppLogger logger_{"KokoroResources"};
};

TEST_F(AssetDownloaderTest, SkipsWhatIsAlreadyThere) {
    std::ofstream(folder_ / "empty.txt") << "";
    fs::create_directories(folder_ / "folder");
    // Mere existence counts: an empty file and even a directory are returned as they are, with no
    // request sent and nothing logged.
    for (const auto& existing : {folder_ / "empty.txt", folder_ / "folder"}) {
        EXPECT_EQ(ensure("/lexicon", existing, true, TransferMode::data()), existing);
    }
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(AssetDownloaderTest, WritesOrMovesTheBodyIntoPlace) {
    hub_.serveFile("/lexicon", {.content = "new lexicon"});
    // The folders a and b do not exist yet, so the download has to create the parents too.
    const auto inMemory = folder_ / "a" / "b" / "lexicon.json";
    EXPECT_EQ(ensure("/lexicon", inMemory, false, TransferMode::data()), inMemory);
    EXPECT_EQ(readFile(inMemory), "new lexicon");
    std::ofstream(inMemory) << "old";
    ensure("/lexicon", inMemory, false, TransferMode::data());
    EXPECT_EQ(readFile(inMemory), "new lexicon");

    const auto asFile = folder_ / "moved";
    // The destination is a folder that is not empty, so the file cannot simply be renamed over it;
    // the folder and its contents must go first.
    fs::create_directories(asFile / "stale");
    EXPECT_EQ(ensure("/lexicon", asFile, false, TransferMode::file()), asFile);
    EXPECT_EQ(readFile(asFile), "new lexicon");

    // Three ensure calls reached the server, so each message appears three times.
    EXPECT_EQ(log_->messagesContaining("Downloading lexicon\u2026").size(), 3u);
    const auto cached = log_->messagesContaining("Cached lexicon at ");
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_EQ(cached[0], "Cached lexicon at " + inMemory.string());
    EXPECT_EQ(log_->entries().at(0).category, "KokoroResources");
}

TEST_F(AssetDownloaderTest, RefusesAnswersOutside2xxAndLeavesTheDestination) {
    hub_.serveJSON("/missing", "{}", 404);
    const auto destination = folder_ / "lexicon.json";
    std::ofstream(destination) << "kept";
    // Both modes must check the status before they touch the destination, or the error body "{}"
    // would replace "kept".
    for (auto mode : {TransferMode::data(), TransferMode::file()}) {
        try {
            ensure("/missing", destination, false, mode);
            FAIL() << "no error";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.statusCode(), 404);
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading lexicon");
        }
        EXPECT_EQ(readFile(destination), "kept");
    }

    std::ofstream(folder_ / "source") << "local";
    // A file URL ends in URLError rather than AssetDownloader::Error, even though the file exists
    // and is readable.
    EXPECT_THROW(AssetDownloader::fetchData(*URL::parse("file://" + (folder_ / "source").string()), "lexicon",
                                            maximumBytes, *HFClient::session(), logger_),
                 platform::network::URLError);
}

TEST_F(AssetDownloaderTest, HandsAnEmptyBodyToTheWriterAndPassesItsFailureOn) {
    hub_.route("/nothing", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    // The optional tells a writer that was never called from one that was called with an empty
    // string.
    std::optional<std::string> received;
    ensure("/nothing", folder_ / "x", false,
           TransferMode::data([&](const std::string& bytes, const fs::path&) { received = bytes; }));
    EXPECT_EQ(received, "");

    EXPECT_THROW(ensure("/nothing", folder_ / "y", false, TransferMode::data([](const std::string&, const fs::path&) {
                            throw std::runtime_error("disk on fire");
                        })),
                 std::runtime_error);
    // Only the first download counts as cached: the message is logged after the writer has
    // succeeded, so the one that threw leaves none.
    EXPECT_EQ(log_->messagesContaining("Cached lexicon").size(), 1u);
}

TEST_F(AssetDownloaderTest, FetchesDataWithoutTheToken) {
    hub_.serveFile("/table", {.content = "g2p"});
    // The token is in the environment before the request, so the missing header shows that
    // fetchData does not send it on.
    environment_.set("HF_TOKEN", "secret");
    EXPECT_EQ(fetch("/table"), "g2p");
    EXPECT_FALSE(hub_.requests().at(0).headers.value("Authorization"));
}

TEST_F(AssetDownloaderTest, RefusesABodyPastItsLimitAsItArrives) {
    // 700 MiB announced, or sent in chunks without a length; the server counts what it got out.
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    for (const bool announced : {true, false}) {
        hub_.route(announced ? "/announced" : "/chunked",
                   [announced, sent](const httplib::Request&, httplib::Response& response) {
                       testsupport::LocalHub::flood(response, announced, sent);
                   });
    }
    const auto destination = folder_ / "lexicon.json";
    std::ofstream(destination) << "kept";
    for (const auto& path : {"/announced", "/chunked"}) {
        for (const auto& [name, run] : everyWay(destination)) {
            SCOPED_TRACE(std::string(path) + " " + name);
            // One counter serves all six runs, so it must start from zero for each.
            sent->store(0);
            try {
                run(path);
                FAIL() << "no error";
            } catch (const platform::network::URLError& error) {
                // The announced length can be refused up front, while the chunked body only shows
                // its size by counting what arrives; both end in the same error code.
                EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::dataLengthExceedsMaximum);
            }
            // The limit, a chunk, and what the loopback socket buffers held when the client let go.
            EXPECT_LT(sent->load(), 32u * 1024 * 1024);
            EXPECT_EQ(readFile(destination), "kept");
            // A body that is too large would be so again, so no retry wait may be recorded.
            EXPECT_TRUE(sleeper_.waits().empty());
        }
    }
}

TEST_F(AssetDownloaderTest, TakesABodyOfExactlyItsLimit) {
    // The limit is inclusive: 1024 × 1024 bytes pass in memory and as a file.
    hub_.serveFile("/table", {.generatedSize = static_cast<std::int64_t>(maximumBytes)});
    EXPECT_EQ(fetch("/table").size(), maximumBytes);
    const auto destination = folder_ / "table";
    ensure("/table", destination, false, TransferMode::file());
    EXPECT_EQ(fs::file_size(destination), maximumBytes);
}

TEST_F(AssetDownloaderTest, TriesADroppedConnectionAgain) {
    const std::string content(200'000, 'l');
    auto calls = std::make_shared<std::atomic<int>>(0);
    hub_.route("/lexicon", [content, calls](const httplib::Request&, httplib::Response& response) {
        // Even-numbered calls, counted from 0, break off after 1000 of the 200,000 bytes and odd
        // ones send everything, so each download fails once and then succeeds. Comparing the whole
        // content proves that the partial bytes do not end up in the result twice.
        if (calls->fetch_add(1) % 2 == 0) return testsupport::LocalHub::dropAfter(response, content, 1000);
        response.set_content(content, "application/octet-stream");
    });
    EXPECT_EQ(fetch("/lexicon"), content);
    const auto destination = folder_ / "lexicon.json";
    ensure("/lexicon", destination, false, TransferMode::data());
    EXPECT_EQ(readFile(destination), content);
    ensure("/lexicon", folder_ / "moved", false, TransferMode::file());
    EXPECT_EQ(readFile(folder_ / "moved"), content);
    // Three downloads of two requests each make six, with one wait of 1.0 s before each second
    // attempt.
    EXPECT_EQ(hub_.requestsFor("/lexicon").size(), 6u);
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST_F(AssetDownloaderTest, GivesUpAfterFourDroppedConnections) {
    const std::string content(200'000, 'l');
    hub_.route("/lexicon", [content](const httplib::Request&, httplib::Response& response) {
        testsupport::LocalHub::dropAfter(response, content, 1000);
    });
    EXPECT_THROW(fetch("/lexicon"), platform::network::URLError);
    // Four requests are the first attempt and three retries.
    EXPECT_EQ(hub_.requestsFor("/lexicon").size(), 4u);
}

TEST_F(AssetDownloaderTest, TriesAServerFailureAgainAfterTheWaitItAsksFor) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    hub_.route("/lexicon", [calls](const httplib::Request&, httplib::Response& response) {
        // Every second call succeeds, as above, but here the failure is a complete answer with a
        // body of its own. That HTML must not reach the result or the destination.
        if (calls->fetch_add(1) % 2 == 1) return response.set_content("lexicon", "application/octet-stream");
        response.status = 503;
        response.set_header("Retry-After", "3");
        response.set_content("<html>busy</html>", "text/html");
    });
    EXPECT_EQ(fetch("/lexicon"), "lexicon");
    ensure("/lexicon", folder_ / "lexicon.json", false, TransferMode::data());
    EXPECT_EQ(readFile(folder_ / "lexicon.json"), "lexicon");
    ensure("/lexicon", folder_ / "moved", false, TransferMode::file());
    EXPECT_EQ(readFile(folder_ / "moved"), "lexicon");
    EXPECT_EQ(hub_.requestsFor("/lexicon").size(), 6u);
    // The server's Retry-After of 3 seconds takes the place of the 1.0 s used after a dropped
    // connection.
    EXPECT_EQ(sleeper_.waits(), (std::vector<double>{3.0, 3.0, 3.0}));
}

TEST_F(AssetDownloaderTest, GivesUpAfterFourServerFailuresAndNeverRetriesAClientError) {
    hub_.serveJSON("/busy", "{}", 503);
    hub_.serveJSON("/broken", "{}", 500);
    hub_.serveJSON("/missing", "{}", 404);
    const auto destination = folder_ / "lexicon.json";
    std::ofstream(destination) << "kept";
    // Server failures are tried four times, while a 404 is final after one request.
    for (const auto& [path, status, attempts] : {std::tuple{"/busy", 503, 4u}, std::tuple{"/broken", 500, 4u},
                                                 std::tuple{"/missing", 404, 1u}}) {
        for (const auto& [name, run] : everyWay(destination)) {
            SCOPED_TRACE(std::string(path) + " " + name);
            // The three ways request the same path in turn, so only the difference from this count
            // belongs to the current run.
            const auto before = hub_.requestsFor(path).size();
            try {
                run(path);
                ADD_FAILURE() << "no error";
            } catch (const AssetDownloader::Error& error) {
                EXPECT_EQ(error.statusCode(), status);
            }
            EXPECT_EQ(hub_.requestsFor(path).size() - before, attempts);
            EXPECT_EQ(readFile(destination), "kept");
        }
    }
    // Four attempts have three waits between them: 2 failing paths × 3 ways × 3 waits = 18. The
    // 404 adds none.
    EXPECT_EQ(sleeper_.waits().size(), 2u * 3 * 3);
}

TEST_F(AssetDownloaderTest, AStopRequestEndsAFetchUnderWay) {
    using namespace std::chrono_literals;
    hub_.route("/slow", [this](const httplib::Request&, httplib::Response& response) {
        hub_.drip(response, 10'000'000, 100, 10ms);
    });
    for (const bool toFile : {false, true}) {
        std::stop_source source;
        // Declared after source, the jthread is destroyed first and joins there, so the reference
        // it holds to source stays valid.
        std::jthread stopper([&] {
            std::this_thread::sleep_for(100ms);
            source.request_stop();
        });
        const auto started = std::chrono::steady_clock::now();
        try {
            if (toFile) {
                ensure("/slow", folder_ / "slow", false, TransferMode::file(), source.get_token());
            } else {
                fetch("/slow", source.get_token());
            }
            FAIL() << "no error";
        } catch (...) {
            // The test asks RetryPolicy instead of naming an error type, so whatever a stopped
            // download throws must be recognised there as a cancellation and not as a fault worth
            // retrying.
            EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        // A stopped transfer must not leave a partial file at the destination.
        EXPECT_FALSE(fs::exists(folder_ / "slow"));
    }
}

}  // namespace
}  // namespace sonavox
