#include <gtest/gtest.h>

#include <thread>

#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/CodedKokoro.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/JapaneseAssetFolder.hpp"
#include "tests/support/PinyinDictionaryFiles.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace coreml = platform::coreml;
using DataType = coreml::MLMultiArrayDataType;

// Returns a fixed text when nothing is thrown, so a missing error shows up as an ordinary mismatch
// in the comparison.
std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The coded multilingual pair, which also asks the store something from inside each call: a store
// lock held while the French front end runs its fallback would stop it there.
class ReentrantMultilingualModel : public MultilingualG2PModel {
public:
    using MultilingualG2PModel::MultilingualG2PModel;

    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language) override {
        if (store) store->isLoaded();
        // Recorded before the call is passed on, so a word appears here even if the base class
        // throws.
        asked.push_back(word);
        return MultilingualG2PModel::phonemize(word, language);
    }

    // Not owned. It must be cleared before the store is destroyed, because phonemize follows it
    // whenever it is set.
    DozidiZuzModelStore* store = nullptr;
    std::vector<std::string> asked;
};

class DozidiZuzModelStoreFrontendsTest : public KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        environment_.unset("CI");
    }

    // The default folder under the user's cache, separate from the models() folder given to the
    // store. The French and Spanish tests depend on the two being different.
    fs::path sharedFolder() const { return home_.cacheHome() / "sonavox" / "Models" / "kokoro"; }
    std::string resolve(const std::string& path) const { return std::string("/") + remote + "/resolve/main/" + path; }

    // Stages stay unloaded (the front ends need only the repository folder); "g2pw.mlmodelc"
    // becomes a stand-in g2pW model favouring ㄏㄤˊ for 行, or fails when `g2pwFails`.
    DozidiZuzModelStore::ModelLoader loader() {
        return [this](const fs::path& path, const coreml::MLModelConfiguration& configuration)
                   -> std::shared_ptr<coreml::MLModel> {
            if (path.filename() != "g2pw.mlmodelc") return nullptr;
            // Noted before the possible throw, so a value here means that loading was attempted,
            // not that it succeeded.
            g2pwUnits_ = configuration.computeUnits;
            if (g2pwFails_) throw std::runtime_error("no device");
            return testsupport::FixtureModel("g2pw")
                .rangedInput("input_ids", DataType::int32, {1, 4}, {{1, 1}, {1, -1}})
                .rangedInput("attention_mask", DataType::int32, {1, 4}, {{1, 1}, {1, -1}})
                .rangedInput("token_type_ids", DataType::int32, {1, 4}, {{1, 1}, {1, -1}})
                .input("target_position", DataType::int32, {1})
                .output("logits", DataType::float32, {1, 2})
                .scripted([this](const testsupport::FixtureModel::Features& inputs, coreml::MLState*) {
                    // The second axis is the sequence length. Its default is 4 but the range lets
                    // it grow, which is how the window of 512 can be observed.
                    g2pwTokens_ = inputs.at("input_ids").multiArrayValue()->shape()[1];
                    auto logits = std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, 2}, DataType::float32);
                    // Index 0 is the first reading listed for 行 in the table that the Mandarin
                    // test writes, ㄏㄤˊ. The dictionary lists xíng first, so the two sources
                    // disagree and the output tells which one decided.
                    logits->set(0, 5);
                    return testsupport::FixtureModel::Features{{"logits", logits}};
                });
        };
    }

    std::unique_ptr<DozidiZuzModelStore> store(DozidiZuzVariant variant) {
        // Each call makes a separate store, but they share the folder, the multilingual model and
        // the clock. The loader captures the fixture, so a store must not outlive it; the tests
        // hold theirs as locals.
        return std::make_unique<DozidiZuzModelStore>(models(), DozidiZuzComputeUnits::cpuOnly, variant, loader(),
                                                     multilingual_, time_);
    }

    // The pinyin files in the Mandarin repository folder (行 read xíng or háng, 你 nǐ, 好 hǎo) and
    // the g2pW bundle the model set holds.
    fs::path writeMandarinRepository() {
        const auto repository = testsupport::CodedKokoro().writeRepository(models(), DozidiZuzVariant::mandarin);
        writeFile(repository / "g2pw" / "g2pw.mlmodelc" / "coremldata.bin", "description");
        writeFile(repository / "g2p" / "pinyin_single.bin",
                  testsupport::pinyinSinglesFile({{U'行', {"xíng", "háng"}}, {U'你', {"nǐ"}}, {U'好', {"hǎo"}}}));
        writeFile(repository / "g2p" / "pinyin_phrases.bin", testsupport::pinyinPhrasesFile({{"你好", {"nǐ", "hǎo"}}}));
        return repository;
    }

    std::vector<std::string> storeLog() const { return logged("DozidiZuzModelStore"); }

    // Built from sharedFolder(), which uses the home directory of the base class. This works in an
    // initialiser because base classes are constructed before members.
    ReentrantMultilingualModel multilingual_{sharedFolder()};
    platform::concurrency::ManualTime time_;
    bool g2pwFails_ = false;
    // Empty until the loader is asked for the g2pW model.
    std::optional<coreml::MLComputeUnits> g2pwUnits_;
    std::int64_t g2pwTokens_ = 0;
};

TEST_F(DozidiZuzModelStoreFrontendsTest, VariantChecksComeFirstThenTheLoadedRepository) {
    const auto english = store(DozidiZuzVariant::english);
    const auto prefix = std::string("DozidiZuz input processing failed: ");
    // The variant is tested before any file or network access, as the empty request list below
    // confirms.
    EXPECT_EQ(errorText([&] { english->mandarinG2PPipeline(); }), prefix + "Mandarin G2P requested on a non-mandarin store");
    EXPECT_EQ(errorText([&] { english->japaneseG2PPipeline(); }), prefix + "Japanese G2P requested on a non-japanese store");
    EXPECT_EQ(errorText([&] { english->frenchG2PPipeline(); }), prefix + "French G2P requested on a non-french store");
    EXPECT_TRUE(hub_.requests().empty());

    // The files are on disk, but loadIfNeeded is left out on purpose: their presence alone does
    // not make the repository known to the store.
    writeMandarinRepository();
    const auto mandarin = store(DozidiZuzVariant::mandarin);
    try {
        mandarin->mandarinG2PPipeline();
        ADD_FAILURE() << "no error";
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::modelNotLoaded);
        EXPECT_EQ(std::string(error.what()), DozidiZuzError::modelNotLoaded("Mandarin G2P (repo not initialized)").what());
    }
}

TEST_F(DozidiZuzModelStoreFrontendsTest, MandarinPipelineWithAndWithoutItsOptionalParts) {
    const auto repository = writeMandarinRepository();
    const auto mandarin = store(DozidiZuzVariant::mandarin);
    mandarin->loadIfNeeded();

    // Neither jieba tables nor g2pW on the hub: the store says nothing about them.
    log_->clear();
    // With the dictionary alone, the first listed reading wins: xíng, tone 2.
    const auto plain = mandarin->mandarinG2PPipeline();
    EXPECT_EQ(plain->phonemize("行"), "ㄒ应2");
    EXPECT_EQ(storeLog(), std::vector<std::string>{"Loaded Mandarin G2P (phrases=1, singles=3, jieba=false, g2pw=off)"});
    // A second call hands out the same object and does not build again.
    EXPECT_EQ(mandarin->mandarinG2PPipeline(), plain);
    // The model bundle exists, yet the loader was not asked for it, because its vocabulary and its
    // table of readings are still absent.
    EXPECT_FALSE(g2pwUnits_);

    // Malformed tables and a failing g2pW: logged, and the pipeline runs without them.
    for (const char* table : {"jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
        // One byte, where the start table alone needs 16. Parsing stops at that first table, so
        // the log below names only it.
        writeFile(repository / "g2p" / table, "x");
    }
    writeFile(repository / "g2pw" / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n");
    writeFile(repository / "g2pw" / "POLYPHONIC_CHARS.txt", "行 ㄏㄤˊ\n行 ㄒㄧㄥˊ\n");
    g2pwFails_ = true;
    // Drops the pipeline built above; without this the store would return it again and the new
    // files would go unread. The repository then has to be loaded once more.
    mandarin->cleanup();
    mandarin->loadIfNeeded();
    log_->clear();
    EXPECT_EQ(mandarin->mandarinG2PPipeline()->phonemize("行"), "ㄒ应2");
    // The whole log is compared, so the order of the attempts matters too: jieba tables, then
    // g2pW, then the summary line. Neither failure reaches the caller.
    EXPECT_EQ(storeLog(), (std::vector<std::string>{
                              "Jieba HMM tables failed to parse (Jieba HMM table start has size 1 bytes, expected 16); "
                              "HMM segmentation disabled.",
                              "g2pW load failed (no device) \u2014 Mandarin G2P will run dict-only",
                              "Loaded Mandarin G2P (phrases=1, singles=3, jieba=false, g2pw=off)"}));

    // Both present and sound.
    const MandarinJiebaHmmTables tables({-1, -2, -3, -0.1}, {{{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}},
                                        {{"行", {-1, -1, -1, -1}}, {"你", {-1, -1, -1, -1}}});
    const auto files = tables.encoded();
    writeFile(repository / "g2p" / "jieba_hmm_start.bin", files.start);
    writeFile(repository / "g2p" / "jieba_hmm_trans.bin", files.trans);
    writeFile(repository / "g2p" / "jieba_hmm_emit.bin", files.emit);
    g2pwFails_ = false;
    mandarin->cleanup();
    mandarin->loadIfNeeded();
    log_->clear();
    const auto full = mandarin->mandarinG2PPipeline();
    EXPECT_EQ(storeLog(), (std::vector<std::string>{"Loaded jieba HMM tables (emit chars=2)",
                                                    "Loaded Mandarin G2P (phrases=1, singles=3, jieba=true, g2pw=on)"}));
    // The g2pW model gets its own compute units, although the store was created with cpuOnly.
    EXPECT_EQ(g2pwUnits_, coreml::MLComputeUnits::cpuAndNeuralEngine);
    // The model now overrides the dictionary's xíng.
    EXPECT_EQ(full->phonemize("行"), "ㄏㄤ2");
    std::string longText;
    for (int i = 0; i < 599; ++i) longText += "你";
    // 600 characters, with the ambiguous one at the very end. The model must still be given a
    // sequence of 512, so the text around the target is cut to fit.
    full->phonemize(longText + "行");
    EXPECT_EQ(g2pwTokens_, 512) << "the g2pW window";

    // The pinyin files are required; their errors pass unchanged.
    mandarin->cleanup();
    mandarin->loadIfNeeded();
    // The length is passed explicitly because the literal contains a zero byte, at which a string
    // built from the pointer alone would end.
    writeFile(repository / "g2p" / "pinyin_single.bin", std::string("\x4C\x88\0", 3));
    EXPECT_THROW(mandarin->mandarinG2PPipeline(), MandarinPinyinDict::LoadError);
    fs::remove(repository / "g2p" / "pinyin_single.bin");
    // The failed attempt above left nothing cached, so this call starts afresh and now meets a
    // missing file, which the hub cannot supply either.
    EXPECT_THROW(mandarin->mandarinG2PPipeline(), AssetDownloader::Error);
}

TEST_F(DozidiZuzModelStoreFrontendsTest, MandarinOverridesReachBuiltAndRebuiltPipelines) {
    writeMandarinRepository();
    const auto mandarin = store(DozidiZuzVariant::mandarin);
    // Set before loading, so the store has to keep the overrides until a pipeline exists.
    mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("行 hang2\n"));
    mandarin->loadIfNeeded();
    const auto built = mandarin->mandarinG2PPipeline();
    EXPECT_EQ(built->phonemize("行"), "ㄏㄤ2");

    // An entry starting with @ gives the phonemes directly, whereas hang2 above is pinyin that
    // still has to be converted.
    mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("行 @ㄅ1\n"));
    EXPECT_EQ(mandarin->mandarinG2PPipeline()->phonemize("行"), "ㄅ1");
    EXPECT_EQ(built->phonemize("行"), "ㄏㄤ2") << "a caller's pipeline keeps the overrides it started with";

    mandarin->cleanup();
    mandarin->loadIfNeeded();
    // The overrides belong to the store and outlast cleanup, unlike the pipeline.
    EXPECT_EQ(mandarin->mandarinG2PPipeline()->phonemize("行"), "ㄅ1");
}

TEST_F(DozidiZuzModelStoreFrontendsTest, JapaneseIsBuiltOnceBeforeLoadingEvenWhenAskedFromManyThreads) {
    const auto served = folder_ / "served";
    fs::create_directories(served);
    testsupport::writeJapaneseDictionary(served);
    writeFile(served / "ja_words.txt", "東京\n");
    for (const std::string name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}) {
        hub_.serveFile(resolve("ANE-ja/assets/" + name), {.content = readFile(served / name)});
    }
    const auto japanese = store(DozidiZuzVariant::japanese);
    // Sized before the threads start, so the references they hold stay valid and each thread
    // writes a slot of its own. The slots are read only after the joins.
    std::vector<std::shared_ptr<JapaneseG2P>> built(4);
    std::vector<std::thread> threads;
    for (auto& slot : built) threads.emplace_back([&] { slot = japanese->japaneseG2PPipeline(); });
    for (auto& thread : threads) thread.join();
    for (const auto& g2p : built) EXPECT_EQ(g2p, built.front());
    // One request for each of the five files. If two threads had built the front end side by side,
    // there could be more requests or a second log line.
    EXPECT_EQ(hub_.requests().size(), 5U);
    EXPECT_EQ(log_->messagesContaining("Loaded Japanese G2P (MeCab + Cutlet)").size(), 1U);
    EXPECT_EQ(built.front()->phonemize("本箱"), "hoɴ bako");
    // The files are served from assets on the hub but are stored under g2p.
    EXPECT_TRUE(fs::exists(models() / "kokoro-82m-coreml" / "ANE-ja" / "g2p" / "sys.dic"));
    // Building the front end does not load the synthesis stages.
    EXPECT_FALSE(japanese->isLoaded());
}

TEST_F(DozidiZuzModelStoreFrontendsTest, FrenchLexiconAndFallbackComeFromTheDefaultSharedFolder) {
    hub_.serveFile(resolve("fr_lexicon_cache.json"), {.content = R"({"lower": {"le": ["l", "ə"], "chat": ["ʃa"]}})"});
    testsupport::CodedG2P::writeMultilingual(sharedFolder());
    auto french = store(DozidiZuzVariant::french);
    // From here on, each fallback word calls back into the store that owns the front end.
    multilingual_.store = french.get();

    const auto g2p = french->frenchG2PPipeline();
    EXPECT_TRUE(fs::exists(sharedFolder() / "fr_lexicon_cache.json")) << "not under the store's own folder";
    EXPECT_FALSE(fs::exists(models() / "kokoro" / "fr_lexicon_cache.json"));
    EXPECT_EQ(storeLog(), std::vector<std::string>{"Loaded French G2P (2 lexicon entries)"});
    EXPECT_EQ(g2p->phonemize("le chat zut"), "lə ʃˈa zˈut");
    // The lexicon answered the other two words, so the slower fallback was not asked about them.
    EXPECT_EQ(multilingual_.asked, std::vector<std::string>{"zut"});
    EXPECT_EQ(french->frenchG2PPipeline(), g2p);

    // The front end outlives its store.
    multilingual_.store = nullptr;
    french.reset();
    EXPECT_EQ(g2p->phonemize("bof"), "bˈof");

    // Without the multilingual files on disk or hub, the fallback's download error reaches the caller.
    fs::remove_all(sharedFolder() / "MultilingualG2PEncoder.mlmodelc");
    EXPECT_ANY_THROW(g2p->phonemize("zorglub"));
}

TEST_F(DozidiZuzModelStoreFrontendsTest, SpanishLexiconOnAnyStoreWithAQuietPeriodAfterAFailure) {
    const auto french = store(DozidiZuzVariant::french);
    // Nothing is served yet, so the download fails. Unlike the French front end's fallback, this
    // is not passed on as an error: the caller gets an empty lexicon and one warning is logged.
    EXPECT_TRUE(french->spanishLexicon()->lower.empty());
    const auto warnings = log_->messagesContaining("Spanish lexicon unavailable (");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("); using spelling rules only"), std::string::npos);
    const auto path = resolve("es_lexicon_cache.json");
    EXPECT_EQ(hub_.requestsFor(path).size(), 1U);
    EXPECT_TRUE(french->spanishLexicon()->lower.empty());
    // The second call falls inside the quiet period and sends no request.
    EXPECT_EQ(hub_.requestsFor(path).size(), 1U);
    french->cleanup();
    EXPECT_TRUE(french->spanishLexicon()->lower.empty());
    EXPECT_EQ(hub_.requestsFor(path).size(), 2U) << "cleanup ends the quiet period";

    hub_.serveFile(path, {.content = R"({"lower": {"méxico": ["mˈexiko"]}})"});
    // The period is 300 seconds, counted from the failure after cleanup. At 299.5 the file is
    // already being served but is not asked for; another 0.5 reaches the limit, and the next call
    // fetches it.
    time_.advance(299.5);
    EXPECT_TRUE(french->spanishLexicon()->lower.empty());
    EXPECT_EQ(hub_.requestsFor(path).size(), 2U);
    time_.advance(0.5);
    const auto lexicon = french->spanishLexicon();
    EXPECT_EQ(lexicon->lower.at("méxico"), "mˈexiko");
    EXPECT_EQ(hub_.requestsFor(path).size(), 3U);
    EXPECT_EQ(log_->messagesContaining("Loaded Spanish lexicon (1 exceptions)").size(), 1U);
    EXPECT_EQ(french->spanishLexicon(), lexicon);
    EXPECT_TRUE(fs::exists(sharedFolder() / "es_lexicon_cache.json"));

    french->cleanup();
    // The old lexicon is still held here, so a new one cannot land at the same address and the
    // comparison of pointers is reliable.
    EXPECT_NE(french->spanishLexicon(), lexicon) << "read again after cleanup";
    EXPECT_EQ(hub_.requestsFor(path).size(), 3U) << "from the cached file";
}

}  // namespace
}  // namespace sonavox
