/*
 * Checks downloads of one named repository folder, fetches of single files into memory, and the
 * clearing of caches, all against a local hub. A test sets up hub_ first and may then route one
 * path anew, which takes the place of the file served there; measureConcurrency and the 404 test
 * rely on that order. The hub's handlers run on other threads than the test, so what they count is
 * kept in atomics. Offline mode outlasts a single call, so tests that go on to use the network
 * switch it off again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::fileRequests;

const std::string kokoro = "Velarim/kokoro-82m-coreml";
// The most bytes a single fetch may return, 1 MiB or 1,048,576. A body of exactly this size is
// still accepted.
constexpr std::uint64_t limit = 1024 * 1024;

class ModelHubFolderDownloadTest : public ModelHubTest {
protected:
    // Seven files of 100 bytes lie under voices, two of them in nested folders, and one lies
    // outside. Each is filled with the letter in its own name.
    void serveVoices() {
        testsupport::serveRepository(hub_, kokoro, "main",
                                     {{"voices/a.bin", std::string(100, 'a')},
                                      {"voices/b.bin", std::string(100, 'b')},
                                      {"voices/c.bin", std::string(100, 'c')},
                                      {"voices/deep/d.bin", std::string(100, 'd')},
                                      {"voices/old/e.bin", std::string(100, 'e')},
                                      {"voices/f.bin", std::string(100, 'f')},
                                      {"voices/g.bin", std::string(100, 'g')},
                                      {"other/x.bin", "x"}});
    }

    // Holds each file request for a moment and records how many are answered at once.
    void measureConcurrency(const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            // The path is captured by value because the handler runs long after this loop has
            // moved on.
            hub_.route("/" + kokoro + "/resolve/main/" + path, [this, path](const httplib::Request&, httplib::Response& response) {
                const int now = ++inFlight_;
                int seen = mostInFlight_;
                // Raises the maximum without a lock. When the exchange fails, seen is reloaded
                // with the current value: with now at 2 and another thread having just stored 3,
                // seen becomes 3 and the loop ends without lowering it.
                while (now > seen && !mostInFlight_.compare_exchange_weak(seen, now)) {
                }
                // Without this pause a request could finish before the next one arrives, and
                // parallel downloads would look sequential.
                std::this_thread::sleep_for(30ms);
                // The count drops before the response goes out. The client can start its next file
                // only after that response, so a finished request is not counted together with its
                // successor and the bound stays exact.
                --inFlight_;
                // Picks the letter before ".bin": "voices/a.bin" has 12 characters, and index 12 -
                // 5 = 7 is 'a'. The body thus matches what serveVoices put at that path.
                response.set_content(std::string(100, path[path.size() - 5]), "application/octet-stream");
            });
        }
    }

    std::atomic<int> inFlight_{0};
    std::atomic<int> mostInFlight_{0};
};

TEST_F(ModelHubFolderDownloadTest, FetchesTheFolderWithBoundedConcurrencyAndSkipsWhatIsAskedTo) {
    serveVoices();
    measureConcurrency({"voices/a.bin", "voices/c.bin", "voices/deep/d.bin", "voices/f.bin", "voices/g.bin"});
    // Here limit is a number of files and hides the byte limit declared above. A value of 0 must
    // behave like 1, which is why the bound below is max(1, limit).
    for (const int limit : {0, 3}) {
        SCOPED_TRACE(limit);
        fs::remove_all(models());
        mostInFlight_ = 0;
        progress_.clear();
        DownloadConfig config;
        config.maxConcurrentFiles = limit;
        // The skip function gets paths from the repository root, for folders as well as files.
        // Refusing voices/old drops everything below it, so five of the seven files remain.
        ModelHub::download(
            Repo::kokoro, "voices", models(), config, recorder(),
            [](const std::string& path) { return path == "voices/old" || path == "voices/b.bin"; }, std::nullopt, {},
            sleeper_);

        for (const auto* file : {"a.bin", "c.bin", "deep/d.bin", "f.bin", "g.bin"}) {
            EXPECT_EQ(fs::file_size(models() / "voices" / file), 100u) << file;
        }
        EXPECT_FALSE(fs::exists(models() / "voices" / "b.bin"));
        EXPECT_FALSE(fs::exists(models() / "voices" / "old"));
        EXPECT_FALSE(fs::exists(models() / "other"));
        EXPECT_LE(mostInFlight_.load(), std::max(1, limit));
        const auto reports = progress();
        EXPECT_EQ(reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
        // A folder download uses the whole scale and ends at 1.0.
        EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(5, 5)}));
        // Comparing with a plain less-than lets neighbouring reports be equal, but not fall.
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
            return a.fractionCompleted < b.fractionCompleted;
        }));
    }
    // The maximum was reset for each round, so this reads the round with a limit of 3. It shows
    // that files really were fetched in parallel, which the upper bound alone would not.
    EXPECT_GT(mostInFlight_.load(), 1);
    EXPECT_TRUE(hub_.requestsFor("/api/models/" + kokoro + "/tree/main/voices/old").empty());
    // Each message is expected twice because the log runs on through both rounds.
    EXPECT_EQ(log_->messagesContaining("Found 5 files in voices").size(), 2u);
    EXPECT_EQ(log_->messagesContaining("Downloaded 5/5 voices files").size(), 2u);
    EXPECT_EQ(log_->messagesContaining("Downloaded voices from kokoro").size(), 2u);

    // Files already there count as done but request nothing and log nothing.
    const auto before = fileRequests(hub_).size();
    log_->clear();
    ModelHub::download(Repo::kokoro, "voices", models(), DownloadConfig::default_, {},
                       [](const std::string& path) { return path == "voices/old" || path == "voices/b.bin"; });
    EXPECT_EQ(fileRequests(hub_).size(), before);
    EXPECT_TRUE(log_->messagesContaining("voices files").empty());
}

TEST_F(ModelHubFolderDownloadTest, CompletesAtOnceForAnEmptyFolder) {
    hub_.serveJSON("/api/models/" + kokoro + "/tree/main/empty", "[]");
    ModelHub::download(Repo::kokoro, "empty", models(), DownloadConfig::default_, recorder());
    // With nothing to fetch there is no ratio to compute, yet the caller still has to see
    // completion, so 1.0 is reported with 0 of 0 files. The local folder is created as well.
    EXPECT_EQ(progress(), (std::vector<DownloadProgress>{{0.0, DownloadPhase::listing()},
                                                         {1.0, DownloadPhase::downloading(0, 0)}}));
    EXPECT_TRUE(fs::is_directory(models() / "empty"));
    EXPECT_EQ(log_->messagesContaining("Found 0 files in empty").size(), 1u);
    EXPECT_EQ(log_->messagesContaining("Downloaded empty from kokoro").size(), 1u);
}

TEST_F(ModelHubFolderDownloadTest, StopsAtTheFirstFailedFileAndKeepsFinishedOnes) {
    serveVoices();
    hub_.route("/" + kokoro + "/resolve/main/voices/c.bin",
               [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    DownloadConfig config;
    // One file at a time makes the outcome predictable: a and b are finished when c fails, and
    // deep/d.bin has not been started.
    config.maxConcurrentFiles = 1;
    try {
        ModelHub::download(Repo::kokoro, "voices", models(), config);
        FAIL() << "downloaded";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::downloadFailed);
        EXPECT_EQ(error.path(), "voices/c.bin");
    }
    EXPECT_TRUE(fs::exists(models() / "voices" / "b.bin"));
    EXPECT_FALSE(fs::exists(models() / "voices" / "deep"));
    // The closing message stands for a complete folder, so a partial one must not log it.
    EXPECT_TRUE(log_->messagesContaining("Downloaded voices from kokoro").empty());
}

TEST_F(ModelHubFolderDownloadTest, ListedSizesBeyondAnyFileFailAsMismatchesWithoutOverflowingTheTotal) {
    // The largest signed 64-bit value, 9223372036854775807. Two such sizes add up to 2^64 - 2,
    // which would wrap to -2 in a signed total and spoil every fraction computed from it.
    const auto largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    hub_.serveJSON("/api/models/" + kokoro + "/tree/main/huge",
                   R"([{"type": "file", "path": "huge/a.bin", "size": )" + largest +
                       R"(}, {"type": "file", "path": "huge/b.bin", "size": )" + largest + "}]");
    for (const auto* file : {"a.bin", "b.bin"}) {
        hub_.route("/" + kokoro + "/resolve/main/huge/" + file, [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(100, 'h'), "application/octet-stream");
        });
    }
    try {
        ModelHub::download(Repo::kokoro, "huge", models(), DownloadConfig::default_, recorder(), nullptr, std::nullopt,
                           {}, sleeper_);
        FAIL() << "downloaded";
    } catch (const DownloadError& error) {
        // The bodies hold 100 bytes, far from the listed size, so the failure has to be the size
        // mismatch.
        EXPECT_EQ(error.errorCase(), DownloadError::Case::invalidArtifact);
    }
    for (const auto& report : progress()) {
        EXPECT_GE(report.fractionCompleted, 0.0);
        EXPECT_LE(report.fractionCompleted, 1.0);
    }
}

TEST_F(ModelHubFolderDownloadTest, RefusesOfflineAndFoldersOutsideTheRepository) {
    HFClient::setOfflineMode(true);
    try {
        ModelHub::download(Repo::kokoro, "voices", models());
        FAIL() << "downloaded";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "download(kokoro/voices)");
    }
    // Back online, so the refusals that follow can come only from the folder names.
    HFClient::setOfflineMode(false);
    writeFile(folder_ / "precious.txt", "keep");
    // The last path begins with a real folder name but climbs two levels, ending one above the
    // repository root, so looking at the first part alone would not be enough. These are bad
    // arguments, hence std::invalid_argument instead of a DownloadError, thrown before any
    // request.
    for (const auto* subdirectory : {"..", "../..", "/etc", "voices/../.."}) {
        EXPECT_THROW(ModelHub::download(Repo::kokoro, subdirectory, models()), std::invalid_argument) << subdirectory;
    }
    EXPECT_EQ(readFile(folder_ / "precious.txt"), "keep");
    EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ModelHubFolderDownloadTest, FetchesSingleFilesWithTheToken) {
    environment_.set("HF_TOKEN", "secret");
    hub_.serveFile("/files/vocab.json", {.content = "{\"a\":1}"});
    const auto url = *platform::network::URL::parse(hub_.url("/files/vocab.json"));
    EXPECT_EQ(ModelHub::fetchFile(url, "vocab", limit, 3, 0.5, {}, sleeper_), "{\"a\":1}");
    EXPECT_EQ(hub_.requests().back().headers.value("Authorization"), "Bearer secret");

    const auto missing = *platform::network::URL::parse(hub_.url("/files/missing"));
    hub_.route("/files/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("no such file", "text/plain");
    });
    // An HTTP error status does not throw here. The caller gets the body and the response and has
    // to look at the status code itself.
    const auto [body, response] = ModelHub::fetchWithAuth(missing, limit);
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(body, "no such file");
    EXPECT_EQ(hub_.requests().back().headers.value("Authorization"), "Bearer secret");

    // ModelHub and HFClient share one offline switch. It is set through one class and read through
    // the other, in both directions.
    ModelHub::setOfflineMode(true);
    EXPECT_TRUE(HFClient::offlineMode());
    try {
        ModelHub::fetchFile(url, "vocab", limit, 3, 0.5);
        FAIL() << "fetched";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.operation(), "fetchFile(vocab)");
    }
    try {
        ModelHub::fetchWithAuth(missing, limit);
        FAIL() << "fetched";
    } catch (const DownloadError& error) {
        // There is no description to name this fetch by, so the error carries the full URL.
        EXPECT_EQ(error.operation(), "fetchWithAuth(" + hub_.url("/files/missing") + ")");
    }
    HFClient::setOfflineMode(false);
    EXPECT_FALSE(ModelHub::offlineMode());
    EXPECT_EQ(ModelHub::session(), HFClient::session());
}

TEST_F(ModelHubFolderDownloadTest, SingleFetchesRefuseABodyPastTheirLimitAsItArrives) {
    // Shared ownership is needed because the handlers stay registered on hub_, which outlives this
    // function's locals, and may still be counting when the client has gone.
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    // One route states its length up front and the other sends chunks without a total. The second
    // can be stopped only by counting bytes as they arrive.
    for (const bool announced : {true, false}) {
        hub_.route(announced ? "/files/announced" : "/files/chunked",
                   [announced, sent](const httplib::Request&, httplib::Response& response) {
                       testsupport::LocalHub::flood(response, announced, sent);
                   });
    }
    const std::vector<std::pair<std::string, std::function<void(const platform::network::URL&)>>> fetches{
        {"fetchFile",
         [&](const platform::network::URL& url) { ModelHub::fetchFile(url, "vocab", limit, 3, 0.5, {}, sleeper_); }},
        {"fetchWithAuth", [&](const platform::network::URL& url) { ModelHub::fetchWithAuth(url, limit); }},
    };
    for (const auto* path : {"/files/announced", "/files/chunked"}) {
        for (const auto& [name, fetch] : fetches) {
            SCOPED_TRACE(std::string(path) + " " + name);
            // The counter is shared by both routes and all fetches, so it starts from zero for
            // each combination.
            sent->store(0);
            try {
                fetch(*platform::network::URL::parse(hub_.url(path)));
                // Records the failure without leaving the function, as FAIL would, so the
                // remaining combinations still run.
                ADD_FAILURE() << "no error";
            } catch (const platform::network::URLError& error) {
                EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::dataLengthExceedsMaximum);
            }
            // The limit, a slice, and what the loopback socket buffers held when the client let go.
            EXPECT_LT(sent->load(), 32u * 1024 * 1024);
        }
    }
    // No waits were recorded, so a body that is too large is not retried: another attempt would
    // only download the same excess again.
    EXPECT_TRUE(sleeper_.waits().empty());

    hub_.serveFile("/files/full", {.generatedSize = static_cast<std::int64_t>(limit)});
    const auto full = *platform::network::URL::parse(hub_.url("/files/full"));
    EXPECT_EQ(ModelHub::fetchFile(full, "full", limit, 3, 0.5, {}, sleeper_).size(), limit);
    EXPECT_EQ(ModelHub::fetchWithAuth(full, limit).first.size(), limit);
}

TEST_F(ModelHubFolderDownloadTest, ClearsCachesInsideTheUsersFoldersOnly) {
    writeFile(models() / "kokoro" / "voices" / "a.bin", "a");
    writeFile(models() / "fsmn-vad" / "x", "x");
    ModelHub::clearCache(Repo::kokoro, models());
    // Clearing a cache that is already gone must pass quietly.
    ModelHub::clearCache(Repo::kokoro, models());
    EXPECT_FALSE(fs::exists(models() / "kokoro"));
    EXPECT_TRUE(fs::exists(models() / "fsmn-vad" / "x"));

    // Sets up two caches to be removed and a neighbour for each that must survive. In the data
    // folder only Sonavox/Models may go, as settings.json lies beside it; in the cache folder the
    // whole sonavox folder goes.
    writeFile(home_.dataHome() / "Sonavox" / "Models" / "silero-vad" / "m", "m");
    writeFile(home_.dataHome() / "Sonavox" / "settings.json", "{}");
    writeFile(home_.cacheHome() / "sonavox" / "kokoro" / "v", "v");
    writeFile(home_.cacheHome() / "other" / "keep", "k");
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(home_.dataHome() / "Sonavox" / "Models"));
    EXPECT_FALSE(fs::exists(home_.cacheHome() / "sonavox"));
    EXPECT_TRUE(fs::exists(home_.dataHome() / "Sonavox" / "settings.json"));
    EXPECT_TRUE(fs::exists(home_.cacheHome() / "other" / "keep"));
    // A second run finds nothing to delete but must still succeed and log its message, which makes
    // two.
    ModelHub::clearAllCaches();
    EXPECT_EQ(log_->messagesContaining("All model caches cleared").size(), 2u);
}

}  // namespace
}  // namespace sonavox
