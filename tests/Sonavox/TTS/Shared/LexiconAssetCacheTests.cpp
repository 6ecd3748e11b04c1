/*
 * Checks a cache that loads pronunciation lexicons from a JSON file in a given folder and hands
 * out copies of its two maps. Loading filters each word's phonemes by an allowed token set. Once a
 * load has brought in case-sensitive entries, later calls change nothing; without them, the file
 * is read again. A missing file or an empty lower map leaves earlier entries in place, while a
 * file that can't be decoded clears them. Tests write the file, load it, then inspect the maps,
 * the error text and the log.
 */
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sonavox/TTS/Shared/TTSError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using WordMap = LexiconAssetCache::WordMap;

// Leaves out the section sign, the pilcrow and the question mark used in the sample file, so
// filtering has something to remove.
const std::unordered_set<std::string> kokoroTokens{"h", "ə", "l", "ˈ", "O", "w", "ɝ", "d", "A", "I"};

// Gives each test its own folder and an in-memory log sink, so files and messages don't carry over
// between tests.
class LexiconAssetCacheTest : public ::testing::Test {
protected:
    // setSink hands back the sink it replaces; TearDown has to put it back, or later tests would
    // log into this one.
    void SetUp() override { previousSink_ = platform::log::setSink(sink_); }
    void TearDown() override { platform::log::setSink(previousSink_); }

    void write(const std::string& contents, const fs::path& folder) {
        fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a load. Binary mode writes the bytes unchanged, which the invalid UTF-8 case relies on.
        std::ofstream(folder / "us_lexicon_cache.json", std::ios::binary) << contents;
    }
    void write(const std::string& contents) { write(contents, folder_.path()); }

    // Returns the message of the expected error. A load that succeeds is itself recorded as a test
    // failure, and an exception of another type goes on to the test framework.
    std::string failure(LexiconAssetCache& cache, const fs::path& folder,
                        const std::unordered_set<std::string>& tokens = kokoroTokens) {
        try {
            cache.ensureLoaded(folder, tokens);
        } catch (const TTSError& error) {
            EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
            return error.what();
        }
        ADD_FAILURE() << "loaded";
        return {};
    }

    // Filters by category so that messages from other components can't upset the counts.
    std::vector<std::string> logged() const {
        std::vector<std::string> messages;
        for (const auto& entry : sink_->entries()) {
            if (entry.category == "LexiconAssetCache") messages.push_back(entry.message);
        }
        return messages;
    }

    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
};

const std::string helloWorld = R"({
    "lower": {"hello": ["h", "ə", "l", "ˈ", "O"], "world": ["w", "ˈ", "ɝ", "l", "d"], "x": ["§", "¶"]},
    "caseSensitive": {"A": ["ˈ", "A"], "I": ["ˈ", "I", "?"]}})";

TEST_F(LexiconAssetCacheTest, KeepsEveryWordWithOnlyTheAllowedTokens) {
    write(helloWorld);
    LexiconAssetCache cache;
    EXPECT_TRUE(cache.lexicons().word.empty());
    cache.ensureLoaded(folder_.path(), kokoroTokens);
    const auto lexicons = cache.lexicons();
    // The word x loses both of its tokens but keeps its key, with an empty list.
    EXPECT_EQ(lexicons.word, (WordMap{{"hello", {"h", "ə", "l", "ˈ", "O"}},
                                      {"world", {"w", "ˈ", "ɝ", "l", "d"}},
                                      {"x", {}}}));
    EXPECT_EQ(lexicons.caseSensitive, (WordMap{{"A", {"ˈ", "A"}}, {"I", {"ˈ", "I"}}}));
    // The count covers the lower-case map alone: three words, without the two case-sensitive ones.
    EXPECT_EQ(logged(), (std::vector<std::string>{"Loaded lexicon cache: 3 entries"}));

    LexiconAssetCache disjoint;
    // An allowed set that matches nothing is still a successful load; what counts is whether the
    // lower map has keys.
    disjoint.ensureLoaded(folder_.path(), {"z"});
    EXPECT_EQ(disjoint.lexicons().word, (WordMap{{"hello", {}}, {"world", {}}, {"x", {}}}));
}

TEST_F(LexiconAssetCacheTest, MissingFileAndEmptyLowerChangeNothing) {
    write(helloWorld);
    LexiconAssetCache cache;
    const auto emptyFolder = folder_ / "other";
    EXPECT_EQ(failure(cache, emptyFolder), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_TRUE(cache.lexicons().word.empty());

    // Loaded with an empty case-sensitive map, the cache reads the file again on the next call.
    write(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
    cache.ensureLoaded(folder_.path(), kokoroTokens);
    // The file's case-sensitive entry is not taken over either: an empty lower map rejects the
    // whole file.
    write(R"({"lower": {}, "caseSensitive": {"A": ["A"]}})", emptyFolder);
    EXPECT_EQ(failure(cache, emptyFolder),
              "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
    EXPECT_EQ(cache.lexicons().word, (WordMap{{"hello", {"h"}}}));
    fs::remove_all(emptyFolder);
    EXPECT_EQ(failure(cache, emptyFolder), "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");
    EXPECT_EQ(cache.lexicons().word, (WordMap{{"hello", {"h"}}}));
}

TEST_F(LexiconAssetCacheTest, UnreadableFilesEmptyTheCacheWithOneWrapping) {
    const std::string prefix = "Processing failed: Failed to load lexicon cache: ";
    // In order: a missing map, a string where a list belongs, a number as a token, a list where a
    // map belongs, a byte that is not valid UTF-8, and text that isn't JSON.
    for (const std::string contents : {
             R"({"lower": {"hello": ["h"]}})",
             R"({"lower": {"hello": "h"}, "caseSensitive": {}})",
             R"({"lower": {"hello": [1]}, "caseSensitive": {}})",
             R"({"lower": [], "caseSensitive": {}})",
             "{\"lower\": {\"a\xff\": [\"h\"]}, \"caseSensitive\": {}}",
             "not json",
         }) {
        // The empty case-sensitive map matters here. With entries in it, the second call would
        // return early and the bad file would go unread. The word loaded first shows that the
        // failure really clears the cache.
        write(R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
        LexiconAssetCache cache;
        cache.ensureLoaded(folder_.path(), kokoroTokens);
        write(contents);
        const auto text = failure(cache, folder_.path());
        EXPECT_EQ(text.rfind(prefix, 0), 0U) << contents << " -> " << text;
        // Searching from position 1 skips the prefix itself, so a second one would show that the
        // error had been wrapped twice.
        EXPECT_EQ(text.find("Processing failed", 1), std::string::npos) << "wrapped once: " << text;
        EXPECT_TRUE(cache.lexicons().word.empty()) << contents;
    }
    write("");
    fs::permissions(folder_ / "us_lexicon_cache.json", fs::perms::none);
    LexiconAssetCache cache;
    // Root can read the file whatever its permissions, so the check makes sense for other users
    // alone.
    if (::geteuid() != 0) {
        EXPECT_EQ(failure(cache, folder_.path()).rfind(prefix, 0), 0U);
    }
}

TEST_F(LexiconAssetCacheTest, ALoadWithCaseSensitiveEntriesIsFinal) {
    write(helloWorld);
    LexiconAssetCache cache;
    cache.ensureLoaded(folder_.path(), kokoroTokens);
    fs::remove(folder_ / "us_lexicon_cache.json");
    // Neither the absent folder nor the smaller token set has an effect, because the cache is
    // already final.
    cache.ensureLoaded(folder_ / "elsewhere", {"h"});
    EXPECT_EQ(cache.lexicons().word.at("hello"), (std::vector<std::string>{"h", "ə", "l", "ˈ", "O"}));
    EXPECT_EQ(logged().size(), 1U);
}

TEST_F(LexiconAssetCacheTest, KeysAreHeldInComposedForm) {
    // The file spells the accented e as a plain e plus a combining mark; lookups succeed with the
    // single composed character, so keys are normalised while loading.
    write("{\"lower\": {\"caf\x65\xCC\x81\": [\"h\"]}, \"caseSensitive\": {\"Caf\x65\xCC\x81\": [\"h\"]}}");
    LexiconAssetCache cache;
    cache.ensureLoaded(folder_.path(), kokoroTokens);
    EXPECT_EQ(cache.lexicons().word.count("caf\xC3\xA9"), 1U);
    EXPECT_EQ(cache.lexicons().caseSensitive.count("Caf\xC3\xA9"), 1U);
}

TEST_F(LexiconAssetCacheTest, ConcurrentLoadsAndReadsLoadOnce) {
    write(helloWorld);
    LexiconAssetCache cache;
    // Declared after the cache, so the threads are joined before it is destroyed if the test ends
    // early.
    std::vector<std::jthread> threads;
    for (int index = 0; index < 4; ++index) {
        threads.emplace_back([&] {
            cache.ensureLoaded(folder_.path(), kokoroTokens);
            for (int read = 0; read < 20; ++read) {
                const auto lexicons = cache.lexicons();
                // A reader may see the state before or after the load, but not a half-filled map:
                // the size is 0 or 3.
                EXPECT_TRUE(lexicons.word.empty() || lexicons.word.size() == 3U);
            }
        });
        threads.emplace_back([&] {
            for (int read = 0; read < 20; ++read) EXPECT_LE(cache.lexicons().caseSensitive.size(), 2U);
        });
    }
    // Clearing the vector joins the threads, so the checks below see the final state.
    threads.clear();
    EXPECT_EQ(cache.lexicons().word.size(), 3U);
    EXPECT_EQ(logged().size(), 1U) << "loaded once";
}

}  // namespace
}  // namespace sonavox
