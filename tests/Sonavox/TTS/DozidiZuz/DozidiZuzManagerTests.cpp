/*
 * Drives a DozidiZuzManager from text to samples over coded models whose audio can be decoded back
 * into token ids and frame counts, so phonemes, ids and samples are compared exactly. SetUp lays
 * the model repository, two voice packs and the English G2P files under a temporary cache home,
 * and the helpers build stores and managers over those folders. The tests steer the front end
 * through custom lexicons and files on disk, then read the captured log and the hub's request list
 * to see what was loaded, fetched or reported.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "Sonavox/Shared/AudioWAV.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/ProcessInfo.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/CodedKokoro.hpp"
#include "tests/support/EspeakLexicon.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using Kind = DozidiZuzError::Kind;
using testsupport::CodedKokoro;

// The ids the coded audio carries, each once (the coded durations at scale 1 read back).
std::vector<std::int32_t> spokenIds(const std::vector<float>& samples) {
    // A frame's id also tells how many frames it fills, id mod 3 + 1, so the loop jumps that far
    // to reach the next token: id 41 fills 3 frames and is recorded once. At any other duration
    // scale the jump falls short and ids repeat, so use it only with a voice of scale 1.
    const auto frames = CodedKokoro::decode(samples);
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(frames[i].id % 3 + 1)) {
        ids.push_back(frames[i].id);
    }
    return ids;
}

// The coded vocabulary's view of an IPA string: its symbols only.
std::string inVocabulary(const std::string& ipa) {
    // Walks whole grapheme clusters, not bytes, because one IPA symbol can take several bytes.
    // Symbols the coded vocabulary lacks are dropped, which lets a lexicon's raw IPA be compared
    // with what the manager returns.
    const auto& symbols = CodedKokoro::symbols();
    std::string kept;
    for (const auto& character : platform::foundation::graphemeClusters(ipa)) {
        if (std::find(symbols.begin(), symbols.end(), character) != symbols.end()) kept += character;
    }
    return kept;
}

std::vector<std::int32_t> encoded(const std::string& phonemes) {
    // An id 0 stands at both ends, so n symbols make n + 2 tokens. The token counts asserted below
    // rest on this: 400 symbols count as 402.
    std::vector<std::int32_t> ids{0};
    for (const auto& character : platform::foundation::graphemeClusters(phonemes)) ids.push_back(CodedKokoro::id(character));
    ids.push_back(0);
    return ids;
}

class DozidiZuzManagerTest : public KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        environment_.unset("CI");
        // The repository has to exist first, since the voice packs are written into the path it
        // returns.
        repository_ = CodedKokoro().writeRepository(models(), DozidiZuzVariant::english);
        CodedKokoro::writeVoicePack(repository_, DozidiZuzVariant::english, "ff_siwis");
        // The 2 doubles this voice's durations against ff_siwis, so a frame count reveals which
        // voice spoke a piece.
        CodedKokoro::writeVoicePack(repository_, DozidiZuzVariant::english, "am_adam", 2);
        testsupport::CodedG2P::writeEnglish(sharedFolder());
    }

    fs::path sharedFolder() const { return home_.cacheHome() / "sonavox" / "Models" / "kokoro"; }

    // An empty loader leaves the store to its own way of loading; a test passes one to wrap a
    // model as it is loaded.
    std::shared_ptr<DozidiZuzModelStore> store(DozidiZuzVariant variant = DozidiZuzVariant::english,
                                               DozidiZuzModelStore::ModelLoader loader = {}) {
        return std::make_shared<DozidiZuzModelStore>(models(), DozidiZuzComputeUnits::cpuOnly, variant, std::move(loader));
    }
    // Without a store, one is built for the same variant. A caller that passes its own must match
    // the two itself.
    std::unique_ptr<DozidiZuzManager> manager(DozidiZuzVariant variant = DozidiZuzVariant::english,
                                              std::shared_ptr<DozidiZuzModelStore> modelStore = nullptr) {
        return std::make_unique<DozidiZuzManager>(variant, std::nullopt, modelStore ? modelStore : store(variant), g2p_);
    }

    // Hands back the error so that a test can check its kind and its text. An exception of another
    // type passes through and fails the test; if nothing is thrown, a failure is recorded and a
    // placeholder error is returned to give the caller a value.
    template <typename Body>
    DozidiZuzError failure(Body&& body) {
        try {
            body();
        } catch (const DozidiZuzError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return DozidiZuzError::downloadFailed("");
    }

    fs::path repository_;
    // Built from home_, which the base class has constructed by then, but before SetUp writes the
    // G2P files, so only later use can find them. The path must stay equal to sharedFolder().
    G2PModel g2p_{home_.cacheHome() / "sonavox" / "Models" / "kokoro"};
};

TEST_F(DozidiZuzManagerTest, SpeaksEnglishTextThroughLexiconPossessivesAndTheModelFallback) {
    // The returned map holds the IPA written for each word. "cat's" is left out on purpose, so its
    // sound has to come from "cat" plus a suffix.
    const auto ipa = testsupport::writeEspeakLexicon(sharedFolder(), {"the", "cat", "dog", "hello", "world"});
    const auto english = manager();
    EXPECT_FALSE(english->isAvailable());
    english->initialize();
    EXPECT_TRUE(english->isAvailable());

    const std::string text = "The cat's dog, hello world! Zyxt.";
    const auto result = english->synthesizeDetailed(text);
    // "zyxt" is in no lexicon: the coded G2P spells its letters.
    const auto expected = inVocabulary(ipa.at("the")) + " " + inVocabulary(ipa.at("cat")) + "s " +
                          inVocabulary(ipa.at("dog")) + ", " + inVocabulary(ipa.at("hello")) + " " +
                          inVocabulary(ipa.at("world")) + "! zjʃt.";
    EXPECT_EQ(result.phonemes, expected);
    EXPECT_EQ(result.normalizedText, EnglishTextNormalizer::normalize(text));
    // Compares the audio itself, including the zero ids at both ends, so a symbol lost between the
    // phoneme string and the model would show here.
    EXPECT_EQ(spokenIds(result.samples), encoded(expected));
    EXPECT_EQ(english->phonemes(text), expected);

    english->cleanup();
    EXPECT_FALSE(english->isAvailable());
}

TEST_F(DozidiZuzManagerTest, PiecesAreSpokenBackToBack) {
    const auto english = manager();
    // Each word fits the limit of 510 characters alone, but two joined by a space make 801, so
    // every word becomes its own piece.
    const std::string a(400, 'a'), b(400, 'b'), c(400, 'c');
    english->setEnglishCustomLexicon({{"alpha", a}, {"beta", b}, {"gamma", c}});
    // No initialize() comes before this call: synthesis loads what it needs by itself.
    const auto joined = english->synthesizeDetailed("alpha beta gamma");
    EXPECT_EQ(joined.phonemes, a + " " + b + " " + c);
    std::vector<float> backToBack;
    int tokens = 0;
    for (const auto& piece : {a, b, c}) {
        const auto single = english->synthesizeFromPhonemesDetailed(piece);
        EXPECT_EQ(single.phonemes, piece);
        backToBack.insert(backToBack.end(), single.samples.begin(), single.samples.end());
        tokens += single.encoderTokens;
    }
    // Exact equality leaves no room for silence, blending or a spoken space at the joins.
    EXPECT_EQ(joined.samples, backToBack);
    EXPECT_EQ(joined.encoderTokens, tokens);
    // Three pieces of 400 + 2 tokens.
    EXPECT_EQ(joined.encoderTokens, 1206);

    // Cancellation is looked at between pieces only.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(english->synthesizeDetailed("alpha beta gamma", std::nullopt, 1, stop.get_token()),
                 platform::concurrency::CancellationError);
    // A single piece has no gap in which the stop is looked at, so audio comes back although the
    // token is already stopped.
    EXPECT_FALSE(english->synthesizeDetailed("alpha", std::nullopt, 1, stop.get_token()).samples.empty());
}

TEST_F(DozidiZuzManagerTest, OnePassOnlyWhenTheStringFits) {
    const auto english = manager();
    // 255 + 1 + 255 = 511 characters, one over the limit, with a space where the text path can
    // cut.
    const std::string long511 = std::string(255, 'a') + " " + std::string(255, 'b');
    const std::string padded = std::string(505, 'a') + std::string(10, ' ');
    english->setEnglishCustomLexicon({{"zork", long511}, {"pad", padded}, {"hush", "   "}});

    // The phoneme entry point takes its string as one pass and refuses it instead of splitting.
    const auto tooLong = failure([&] { english->synthesizeFromPhonemes(long511); });
    EXPECT_EQ(std::string(tooLong.what()), "DozidiZuz phoneme sequence has 511 characters (max 510).");
    // Cut at the space into two pieces of 255 + 2 tokens, 514 in all; the space itself is not
    // counted.
    EXPECT_EQ(english->synthesizeDetailed("zork").encoderTokens, 514);

    // 505 symbols and 10 blanks make one piece: it is the piece that runs.
    const auto piece = english->synthesizeDetailed("pad");
    EXPECT_EQ(piece.encoderTokens, 507);
    EXPECT_EQ(piece.phonemes, padded);

    // An entry of blanks alone counts as no phonemes, and the message quotes the input word, not
    // the entry.
    const auto nothing = failure([&] { english->synthesizeDetailed("hush"); });
    EXPECT_EQ(nothing.kind(), Kind::inputProcessingFailed);
    EXPECT_EQ(std::string(nothing.what()), "DozidiZuz input processing failed: G2P produced no phonemes for 'hush'.");
}

TEST_F(DozidiZuzManagerTest, VoicesWavAndTheDefaultVoiceBetweenPieces) {
    const auto french = manager(DozidiZuzVariant::french);
    // 25 symbols: row 24, whose timbre value 1024 / 2048 is a sample of exactly 0.5.
    const std::string phonemes(25, 'a');
    // No voice is named, so the pack found in the log is the default one for this variant.
    const auto wav = french->synthesizeFromPhonemes(phonemes);
    EXPECT_EQ(log_->messagesContaining("Loaded voice pack 'ff_siwis'").size(), 1U);
    // Encoding 0.5 with the same writer gives the expected integer without repeating its rounding
    // rule here.
    const auto half = AudioWAV::data(std::vector<float>{0.5F}, 24000, false);
    std::int16_t halfSample;
    std::memcpy(&halfSample, half.data() + 44, 2);
    std::int16_t loudest = 0;
    // Samples are 16-bit and start after the 44-byte header; the offset + 1 test keeps both bytes
    // of each read inside the data.
    for (std::size_t offset = 44; offset + 1 < wav.size(); offset += 2) {
        std::int16_t sample;
        std::memcpy(&sample, wav.data() + offset, 2);
        loudest = std::max(loudest, sample);
    }
    // A file scaled up to its peak would be louder than this.
    EXPECT_EQ(loudest, halfSample);
    EXPECT_EQ(DozidiZuzManager(DozidiZuzVariant::mandarin, std::nullopt, store(DozidiZuzVariant::mandarin), g2p_)
                  .variant(),
              DozidiZuzVariant::mandarin);

    // The default voice changed while the first piece is in its last stage: later pieces use it.
    std::shared_ptr<DozidiZuzManager> switching;
    std::atomic<int> tails{0};
    auto interceptingStore = store(DozidiZuzVariant::english, [&](const fs::path& path, const auto& configuration) {
        auto model = platform::coreml::MLModel::load(path, configuration);
        if (path.filename() != "KokoroTail_v2.mlmodelc") return model;
        return testsupport::interceptedModel(model, [&](const auto& inputs, const auto& predict) {
            // The switch happens just before the first tail prediction, when that piece has
            // already gone through its earlier stages with the old voice.
            if (tails++ == 0) switching->setDefaultVoice("am_adam");
            return predict(inputs);
        });
    });
    switching = std::make_shared<DozidiZuzManager>(DozidiZuzVariant::english, std::nullopt, interceptingStore, g2p_);
    switching->setEnglishCustomLexicon({{"alpha", std::string(400, 'a')}, {"beta", std::string(400, 'b')}});
    const auto frames = CodedKokoro::decode(switching->synthesizeDetailed("alpha beta").samples);
    // "a" (id 41) lasts 41 mod 3 + 1 = 3 frames at scale 1; "b" 1 frame at scale 2, that is 2.
    const auto framesOf = [&](int id) {
        return std::count_if(frames.begin(), frames.end(), [id](const auto& frame) { return frame.id == id; });
    };
    // 1200 frames for the piece already under way and 800 for the next. Had the voice been fixed
    // for the whole call, "b" would count only 400.
    EXPECT_EQ(framesOf(CodedKokoro::id("a")), 400 * 3);
    EXPECT_EQ(framesOf(CodedKokoro::id("b")), 400 * 2 * (CodedKokoro::id("b") % 3 + 1));
}

TEST_F(DozidiZuzManagerTest, InitializeWarnsLoadsPreparesAndPreloads) {
    // Written first so that initialize() finds a lexicon on disk; the request count at the end
    // allows for the unknown voice only.
    testsupport::writeEspeakLexicon(sharedFolder(), {"cat"});
    {
        // The pretended version lasts until the closing brace, so the second manager below runs
        // without it.
        const platform::foundation::ScopedOperatingSystemVersion version({26, 4, 1});
        manager()->initialize();
        const auto warnings = log_->messagesContaining("known Apple BNNS bug");
        // Stops the test here if the list is empty, since the next check indexes it.
        ASSERT_EQ(warnings.size(), 1U);
        EXPECT_EQ(warnings[0].rfind("This OS build has a known Apple BNNS bug that can intermittently crash Kokoro "
                                    "synthesis (EXC_BAD_ACCESS in libBNNS) regardless of compute-unit routing. macOS "
                                    "26.6 fixes it; on iOS the 26.6 line still crashes. See ",
                                    0),
                  0U);
    }
    // Drops the first manager's messages, which would otherwise break the check that no warning is
    // logged.
    log_->clear();
    const auto english = manager();
    const auto missing = failure([&] { english->initialize(std::vector<std::string>{"am_adam", "af_nobody"}); });
    EXPECT_EQ(missing.kind(), Kind::voiceNotFound);
    // The models are loaded before the voices, so a voice that cannot be found leaves the manager
    // usable, and am_adam, listed earlier, stays loaded.
    EXPECT_TRUE(english->isAvailable());
    EXPECT_EQ(log_->messagesContaining("Loaded voice pack 'am_adam'").size(), 1U);
    EXPECT_TRUE(log_->messagesContaining("known Apple BNNS bug").empty());
    EXPECT_TRUE(testsupport::fileRequests(hub_).size() == 2);  // the unknown voice's binary and JSON forms
}

TEST_F(DozidiZuzManagerTest, EnglishFrontEndWithoutLexiconAndItsPreparation) {
    // No lexicon: custom entries and the model fallback, the lexicon asked for on every call.
    const auto english = manager();
    english->setEnglishCustomLexicon({{"cat", "kæt"}});
    EXPECT_EQ(english->phonemes("cat dog"), "kæt dɑɡ");
    EXPECT_EQ(english->phonemes("cat"), "kæt");
    // One request per call: a lexicon that was not found is not remembered as missing.
    EXPECT_EQ(hub_.requestsFor(std::string("/") + remote + "/resolve/main/us_lexicon_cache.json").size(), 2U);
    // Replaces the earlier entry, and the next call already uses it.
    english->setEnglishCustomLexicon({{"cat", "mjaʊ"}});
    EXPECT_EQ(english->phonemes("cat"), "mjaʊ");

    // A lexicon that cannot be read: the warning, and the same narrow phonemizer.
    writeFile(sharedFolder() / "us_lexicon_cache.json", "{\"lower\": 3}");
    EXPECT_EQ(english->phonemes("dog"), "dɑɡ");
    EXPECT_EQ(log_->messagesContaining("English lexicon unavailable (").size(), 1U);
    EXPECT_NE(log_->messagesContaining("English lexicon unavailable (")[0].find("); using BART G2P only"),
              std::string::npos);

    // A Mandarin manager speaks English phonemes once its English front end is prepared; a failed
    // preparation is tried again.
    fs::remove_all(sharedFolder());
    const auto mandarin = manager(DozidiZuzVariant::mandarin);
    // With the shared folder gone and the network off, preparation can neither find nor fetch its
    // files. The mode is set on the class, not on one client, so it must be turned off again
    // before going on.
    HFClient::setOfflineMode(true);
    EXPECT_THROW(mandarin->englishPhonemes("dog"), DownloadError);
    HFClient::setOfflineMode(false);
    testsupport::CodedG2P::writeEnglish(sharedFolder());
    const auto mandarinRepository = CodedKokoro().writeRepository(models(), DozidiZuzVariant::mandarin);
    writeFile(mandarinRepository / "g2pw" / "g2pw.mlmodelc" / "coremldata.bin", "description");
    const auto ipa = testsupport::writeEspeakLexicon(sharedFolder(), {"dog"});
    // The same manager object succeeds now, so the earlier failure was not kept.
    EXPECT_EQ(mandarin->englishPhonemes("dog"), inVocabulary(ipa.at("dog")));
    // Taken after preparation, so the final check shows that a new custom lexicon neither prepares
    // the front end again nor asks the hub for anything.
    const auto prefetch = hub_.requests().size();
    mandarin->setEnglishCustomLexicon({{"dog", "wuf"}});
    EXPECT_EQ(mandarin->englishPhonemes("dog"), "wuf");
    EXPECT_EQ(hub_.requests().size(), prefetch);
}

}  // namespace
}  // namespace sonavox
