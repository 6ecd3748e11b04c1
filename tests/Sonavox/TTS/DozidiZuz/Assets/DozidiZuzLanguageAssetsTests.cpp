/*
 * Checks how language files for Mandarin, Japanese, English and other lexicons and G2P models
 * reach the local cache, using a local hub that answers the requests. Each test puts files on the
 * hub or on disk, calls an ensure function, then compares the returned folder, the files, the log
 * and the number of requests. Required assets let their errors through to the caller, while
 * optional ones return nullopt and log a warning. Calls are often repeated to show that files
 * already present cost no request.
 */
#include <gtest/gtest.h>

#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"
#include "platform/Network/URLError.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"
#include "tests/support/JapaneseAssetFolder.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace downloader = DozidiZuzResourceDownloader;

// Adds the folders and log category these tests need to the hub fixture. The Mandarin folder is
// passed to the downloader explicitly, while the shared folder is where it goes when given
// nullopt.
class DozidiZuzLanguageAssetsTest : public KokoroHubTest {
protected:
    fs::path mandarin() const { return models() / "kokoro-82m-coreml" / "ANE-zh"; }
    fs::path sharedFolder() const { return home_.cacheHome() / "sonavox" / "Models" / "kokoro"; }
    // Builds the path under which the hub must serve a file, and by which its requests are
    // counted. Both uses need the same string as the downloader requests.
    std::string resolve(const std::string& path) const { return std::string("/") + remote + "/resolve/main/" + path; }
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : testsupport::fileRequests(hub_)) paths.push_back(request.path);
        return paths;
    }
    std::vector<std::string> downloaderLog() const { return logged("DozidiZuzResourceDownloader"); }
};

// The phrase table is served and the single-character table is not, so the first call fails
// halfway. The finished file has to stay, so that the next call asks for just the missing one.
TEST_F(DozidiZuzLanguageAssetsTest, MandarinPinyinFilesAreRequired) {
    hub_.serveFile(resolve("ANE-zh/assets/pinyin_phrases.bin"), {.content = std::string(3000, 'p')});
    try {
        downloader::ensureMandarinG2P(mandarin());
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unexpected response (status 404) while downloading Mandarin G2P asset pinyin_single.bin");
    }
    EXPECT_EQ(readFile(mandarin() / "g2p" / "pinyin_phrases.bin"), std::string(3000, 'p'));
    // The size is cut to whole units of 1024 bytes: 3000 / 1024 is 2.9 and is logged as 2 KB. The
    // failed file has a "Downloading" line but no "Cached" line.
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{
                                   "Downloading Mandarin G2P asset 'pinyin_phrases.bin' from "
                                   "Velarim/kokoro-82m-coreml/ANE-zh/assets/...",
                                   "Cached pinyin_phrases.bin (2 KB)",
                                   "Downloading Mandarin G2P asset 'pinyin_single.bin' from "
                                   "Velarim/kokoro-82m-coreml/ANE-zh/assets/..."}));

    hub_.serveFile(resolve("ANE-zh/assets/pinyin_single.bin"), {.content = "s"});
    EXPECT_EQ(downloader::ensureMandarinG2P(mandarin()), mandarin() / "g2p");
    // Still one request for the phrases after two calls: the copy kept from the failed run was
    // used.
    EXPECT_EQ(hub_.requestsFor(resolve("ANE-zh/assets/pinyin_phrases.bin")).size(), 1U);
    const auto requests = hub_.requests().size();
    EXPECT_EQ(downloader::ensureMandarinG2P(mandarin()), mandarin() / "g2p");
    EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(DozidiZuzLanguageAssetsTest, OptionalMandarinAssetsDegradeQuietly) {
    // Nothing is expected to listen on this port, so each download attempt fails. The setting
    // stays for the whole test, so later successes must come from files on disk.
    environment_.set("REGISTRY_URL", "http://127.0.0.1:1");
    EXPECT_EQ(downloader::ensureMandarinJiebaHmm(mandarin()), std::nullopt);
    const auto warnings = log_->messagesContaining("Jieba HMM asset");
    // A single warning for three missing tables: the first failure ends the attempt, as the result
    // is of no use without all three.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].rfind("Jieba HMM asset 'jieba_hmm_start.bin' unavailable (", 0), 0U);
    EXPECT_NE(warnings[0].find("); HMM segmentation disabled."), std::string::npos);

    for (const char* table : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
        writeFile(mandarin() / "g2p" / table, "t");
    }
    EXPECT_EQ(downloader::ensureMandarinJiebaHmm(mandarin()), mandarin() / "g2p");

    writeFile(mandarin() / "g2pw" / "vocab.txt", "[PAD]");
    writeFile(mandarin() / "g2pw" / "POLYPHONIC_CHARS.txt", "x");
    // Both text files are on disk, so the missing model bundle alone decides the result. It gets
    // its own message, with the path where the bundle was looked for.
    EXPECT_EQ(downloader::ensureMandarinG2pw(mandarin()), std::nullopt);
    EXPECT_EQ(log_->messagesContaining("g2pW CoreML bundle missing at " +
                                       (mandarin() / "g2pw" / "g2pw.mlmodelc").string() +
                                       " \u2014 Mandarin G2P will run dict-only")
                  .size(),
              1U);
    // An empty folder is enough here, since the bundle is checked for existence and not for
    // content.
    fs::create_directories(mandarin() / "g2pw" / "g2pw.mlmodelc");
    EXPECT_EQ(downloader::ensureMandarinG2pw(mandarin()), mandarin() / "g2pw");
    // With the bundle present but a text file gone, a download is tried and fails, and the result
    // drops back to nullopt.
    fs::remove(mandarin() / "g2pw" / "vocab.txt");
    EXPECT_EQ(downloader::ensureMandarinG2pw(mandarin()), std::nullopt);
    EXPECT_EQ(log_->messagesContaining("g2pW asset 'vocab.txt' unavailable (").size(), 1U);
}

// Walks through a first download, a cached call, the replacement of rejected copies and a failed
// download. Unlike the Mandarin tables, these files are checked for content and not just for
// presence.
TEST_F(DozidiZuzLanguageAssetsTest, JapaneseFilesAreCheckedAndRejectedOnesReplaced) {
    const auto japanese = models() / "kokoro-82m-coreml" / "ANE-ja";
    const auto g2p = japanese / "g2p";
    const auto served = folder_ / "served";
    fs::create_directories(served);
    // The served dictionary has to be well-formed, because the files are checked by the downloader
    // and arbitrary bytes would be rejected.
    testsupport::writeJapaneseDictionary(served);
    writeFile(served / "ja_words.txt", "東京\n");
    for (const std::string name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        hub_.serveFile(resolve("ANE-ja/assets/" + name), {.content = readFile(served / name)});
    }

    EXPECT_EQ(downloader::ensureJapaneseG2P(japanese), g2p);
    for (const std::string name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        EXPECT_EQ(readFile(g2p / name), readFile(served / name)) << name;
        EXPECT_EQ(log_->messagesContaining("Downloading Japanese G2P asset '" + name +
                                           "' from Velarim/kokoro-82m-coreml/ANE-ja/assets/...")
                      .size(),
                  1U);
    }
    auto requests = hub_.requests().size();
    EXPECT_EQ(downloader::ensureJapaneseG2P(japanese), g2p);
    EXPECT_EQ(hub_.requests().size(), requests);

    // An empty word list is fetched again; the valid dictionary files are left alone.
    writeFile(g2p / "ja_words.txt", "");
    // Drops the lines of the first download, so that the warnings counted below belong to this
    // call.
    log_->clear();
    EXPECT_EQ(downloader::ensureJapaneseG2P(japanese), g2p);
    EXPECT_EQ(readFile(g2p / "ja_words.txt"), "東京\n");
    EXPECT_EQ(hub_.requests().size(), requests + 1);
    EXPECT_EQ(hub_.requestsFor(resolve("ANE-ja/assets/ja_words.txt")).size(), 2U);
    const auto warnings = log_->messagesContaining("Cached Japanese G2P asset 'ja_words.txt' rejected (");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("); re-downloading"), std::string::npos);

    // A rejected copy that cannot be deleted is still replaced, never reported as fetched.
    fs::remove(g2p / "matrix.bin");
    // Puts a folder with a file inside where the dictionary file belongs. A plain remove refuses a
    // folder that is not empty.
    writeFile(g2p / "matrix.bin" / "stray", "x");
    EXPECT_EQ(downloader::ensureJapaneseG2P(japanese), g2p);
    EXPECT_EQ(readFile(g2p / "matrix.bin"), readFile(served / "matrix.bin"));

    // The dictionary is required, so the connection error reaches the caller instead of turning
    // into nullopt.
    fs::remove(g2p / "unk.dic");
    environment_.set("REGISTRY_URL", "http://127.0.0.1:1");
    try {
        downloader::ensureJapaneseG2P(japanese);
        ADD_FAILURE() << "no error";
    } catch (const platform::network::URLError& error) {
        EXPECT_EQ(error.urlErrorCode(), platform::network::URLError::Code::cannotConnectToHost);
    }
    // A failed download must not leave a file behind, or a later call would find something under
    // the final name.
    EXPECT_FALSE(fs::exists(g2p / "unk.dic"));
}

// Passing nullopt selects the shared folder under the cache home. A named lexicon is required and
// throws when the hub lacks it, whereas the English one is optional.
TEST_F(DozidiZuzLanguageAssetsTest, LexiconCachesLieInTheDefaultSharedFolder) {
    hub_.serveFile(resolve("fr_lexicon_cache.json"), {.content = "{\"lower\": {}}"});
    EXPECT_EQ(downloader::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt),
              sharedFolder() / "fr_lexicon_cache.json");
    EXPECT_EQ(readFile(sharedFolder() / "fr_lexicon_cache.json"), "{\"lower\": {}}");
    EXPECT_THROW(downloader::ensureLexiconCache("es_lexicon_cache.json", std::nullopt), AssetDownloader::Error);

    // The hub serves no English lexicon, so the same failure that threw above ends in nullopt and
    // a single warning.
    EXPECT_EQ(downloader::ensureEnglishLexicon(std::nullopt), std::nullopt);
    const auto warnings = log_->messagesContaining("English lexicon cache unavailable (");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find(") \u2014 falling back to BART G2P only"), std::string::npos);
    writeFile(sharedFolder() / "us_lexicon_cache.json", "{}");
    const auto requests = hub_.requests().size();
    // The English call returns the folder, while ensureLexiconCache returns the path of the file
    // itself.
    EXPECT_EQ(downloader::ensureEnglishLexicon(std::nullopt), sharedFolder());
    EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(DozidiZuzLanguageAssetsTest, G2PModelsComeThroughTheHub) {
    std::vector<testsupport::RepositoryFile> files;
    for (const std::string bundle : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                                     "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
        for (const std::string file : {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                       "analytics/coremldata.bin"}) {
            // Each file's content is its bundle name and relative path run together, so a
            // downloaded file can be told from a "local" one and from the same file of another
            // bundle.
            files.push_back({bundle + "/" + file, bundle + file});
        }
    }
    files.push_back({"g2p_vocab.json", "{}"});
    testsupport::serveRepository(hub_, remote, "main", files);

    // A complete decoder, an encoder without its weights: only the encoder folder is fetched.
    const auto shared = sharedFolder();
    for (const std::string file : {"coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin",
                                   "analytics/coremldata.bin"}) {
        writeFile(shared / "MultilingualG2PDecoder.mlmodelc" / file, "local");
        // Leaving out the weights makes the encoder incomplete although its other four files
        // exist. The decoder gets all five and must not be requested.
        if (file != "weights/weight.bin") writeFile(shared / "MultilingualG2PEncoder.mlmodelc" / file, "local");
    }
    downloader::ensureMultilingualG2PAssets(std::nullopt);
    for (const auto& path : requestedPaths()) EXPECT_NE(path.find("MultilingualG2PEncoder.mlmodelc/"), std::string::npos) << path;
    // The text comes from the hub, so the missing weights were really downloaded.
    EXPECT_EQ(readFile(shared / "MultilingualG2PEncoder.mlmodelc" / "weights/weight.bin"),
              "MultilingualG2PEncoder.mlmodelcweights/weight.bin");
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{"Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace..."}));

    // Both missing: the decoder first.
    fs::remove_all(shared);
    log_->clear();
    downloader::ensureMultilingualG2PAssets(std::nullopt);
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{"Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace...",
                                                         "Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace..."}));

    // The English pair lacking its vocabulary: one hub download of the shared repository.
    for (const std::string bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"}) {
        // These folders hold one file each, and the vocabulary is missing as well, which leads to
        // the download of the whole shared set.
        writeFile(shared / bundle / "coremldata.bin", "local");
    }
    log_->clear();
    downloader::ensureG2PAssets(std::nullopt, recorder());
    EXPECT_EQ(downloaderLog(), (std::vector<std::string>{"Downloading shared kokoro G2P assets from HuggingFace..."}));
    EXPECT_EQ(readFile(shared / "g2p_vocab.json"), "{}");
    log_->clear();
    // Everything is in place after the download, so a second call logs nothing.
    downloader::ensureG2PAssets(std::nullopt);
    EXPECT_TRUE(downloaderLog().empty());

    // Offline mode turns the needed download into an error. Removing the vocabulary alone is
    // enough to need one, even with both models present.
    HFClient::setOfflineMode(true);
    fs::remove(shared / "g2p_vocab.json");
    EXPECT_THROW(downloader::ensureG2PAssets(std::nullopt), DownloadError);
}

}  // namespace
}  // namespace sonavox
