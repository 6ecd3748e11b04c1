/*
 * Runs the whole path from text to samples: text becomes phonemes through the lexicon or the G2P
 * model, phonemes are split into chunks, and the audio of the chunks is joined with pauses. The
 * coded models write token ids into the audio frames, so a test can decode samples back to ids and
 * compare them with ids worked out from the phonemes. The manager has to be initialized before it
 * speaks, and a cleanup returns it to the uninitialized state. The fixture wraps model loading to
 * count loads and to run a hook just before an encoder prediction.
 */
#include "Sonavox/TTS/Inflect/InflectManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Inflect/InflectSymbols.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/CodedInflect.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::CodedInflect;

// The nano models in the cache root, the coded G2P pair and a lexicon in the sandboxed default root.
class InflectManagerTest : public ModelHubTest {
protected:
    void SetUp() override {
        ModelHubTest::SetUp();
        environment_.unset("CI");
        // 128 is the channel count of the nano variant; the coded models have to be built with the
        // same width.
        CodedInflect(128).writeModels(models() / "inflect-v2-coreml" / "nano");
        testsupport::CodedG2P::writeEnglish(sharedFolder());
        writeFile(sharedFolder() / "us_lexicon_cache.json",
                  R"({"lower": {"hello": ["h", "ə", "l", "O"]}, "caseSensitive": {"A": ["A"]}})");
    }

    fs::path sharedFolder() const { return home_.cacheHome() / "sonavox" / "Models" / "kokoro"; }

    std::unique_ptr<InflectManager> manager(float speed = 1.0F) {
        return std::make_unique<InflectManager>(
            InflectVariant::nano, models(), platform::coreml::MLComputeUnits::cpuOnly, 0.667F, speed,
            [this](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) {
                ++loads_;
                return testsupport::interceptedModel(
                    platform::coreml::MLModel::load(path, configuration),
                    [this](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                        // The input name tells the encoder from the bucket models, which come
                        // through the same loader. The hook runs before the prediction, so its
                        // effects are in place when the encoder returns.
                        if (inputs.contains("tokens") && onEncoder_) onEncoder_();
                        return predict(inputs);
                    });
            },
            g2p_);
    }
    template <typename Body>
    static std::string failure(Body&& body) {
        try {
            body();
        } catch (const InflectError& error) {
            return error.errorDescription();
        }
        return "no error";
    }
    // Undoes the coding of the audio: a frame value of 0.043 is id 43, and rounding removes the
    // float error.
    static std::vector<int> frameIds(const std::vector<float>& samples) {
        std::vector<int> ids;
        for (const float value : CodedInflect::frameValues(samples)) ids.push_back(static_cast<int>(std::lround(value * 1000)));
        return ids;
    }
    // Works out the expected frames without a model: blanks go between the ids, then each id is
    // repeated for its coded duration. Ids 0, 7, 0 with durations 1, 2, 1 give 0, 7, 7, 0.
    static std::vector<int> spoken(std::string_view phonemes) {
        std::vector<int> ids;
        for (const auto id : InflectSymbols::intersperse(InflectSymbols::sequence(phonemes))) {
            ids.insert(ids.end(), static_cast<std::size_t>(CodedInflect::duration(id)), id);
        }
        return ids;
    }

    // Must name the same folder as sharedFolder(), where SetUp writes the files. The object is
    // constructed before SetUp runs, so it finds them only because it reads the folder later.
    G2PModel g2p_{home_.cacheHome() / "sonavox" / "Models" / "kokoro"};
    int loads_ = 0;
    std::function<void()> onEncoder_;
};

TEST_F(InflectManagerTest, SpeaksTextAndPhonemesInChunksWithPauses) {
    const auto speaker = manager();
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("a", 1); }), "Inflect backend is not initialized; call initialize() first.");
    speaker->initialize();
    speaker->initialize();
    EXPECT_EQ(loads_, 1) << "the encoder loads once; buckets on need";
    // One entry is reported although the file has a word in each of its two maps, so the count is
    // not their sum.
    EXPECT_EQ(log_->messagesContaining("Inflect nano ready \u2014 lexicon 1 entries, compute cpuOnly").size(), 1U);

    // "hello" from the lexicon, "cab" through the coded G2P model.
    const auto text = speaker->synthesize("Hello cab.", 5);
    EXPECT_EQ(frameIds(text), spoken("həloʊ kæb ."));

    // Two chunks, the first ending in "?": 6720 zero samples between them; unknown scalars drop out.
    const std::string first = std::string(236, 'a') + " b?";
    const auto samples = speaker->synthesizeIpa(first + " 12c", 5);
    const auto firstLength = spoken(first).size() * 256;
    ASSERT_EQ(samples.size(), firstLength + 6720 + spoken("c").size() * 256);
    EXPECT_EQ(std::vector<float>(samples.begin() + firstLength, samples.begin() + firstLength + 6720),
              std::vector<float>(6720, 0.0F));
    EXPECT_EQ(frameIds(std::vector<float>(samples.begin() + firstLength + 6720, samples.end())), spoken("c"));
    EXPECT_EQ(speaker->synthesizeIpa(first + " 12c", 5), samples);

    // A skipped first chunk (no known symbol) still puts its pause before the second.
    const auto skipped = speaker->synthesizeIpa(std::string(239, '1') + " c", 5);
    EXPECT_EQ(skipped.size(), 1920 + spoken("c").size() * 256);
}

TEST_F(InflectManagerTest, ChunkSeedsCountUpAndWrap) {
    // These models let the seeded noise through to the audio; with the plain ones from SetUp the
    // samples show token ids, and seeds could not be told apart. They have to be on disk before
    // initialize loads the encoder.
    CodedInflect(128, true).writeModels(models() / "inflect-v2-coreml" / "nano");
    const auto speaker = manager();
    speaker->initialize();
    const std::string chunk = std::string(235, 'a') + ".";
    const auto both = speaker->synthesizeIpa(chunk + " " + chunk, UINT64_MAX);
    const auto alone = speaker->synthesizeIpa(chunk, UINT64_MAX);
    // The second chunk gets UINT64_MAX + 1, which wraps to 0 and is replaced by this constant, so
    // passing the constant directly must give the same samples. The 5280 samples in between are
    // the pause after a full stop.
    const auto second = speaker->synthesizeIpa(chunk, 0x9e3779b97f4a7c15ULL);
    ASSERT_EQ(both.size(), alone.size() + 5280 + second.size());
    EXPECT_EQ(std::vector<float>(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(alone.size())), alone);
    EXPECT_EQ(std::vector<float>(both.end() - static_cast<std::ptrdiff_t>(second.size()), both.end()), second)
        << "the largest seed plus one is 0, which stands for the default seed";
}

TEST_F(InflectManagerTest, ErrorsAndACleanupDuringASynthesis) {
    const auto speaker = manager();
    speaker->initialize();
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa(" \t", 1); }), "Inflect input processing failed: no speakable phonemes in input");
    // Digits are not blank, so the input gets past the first check, but they have no symbol ids;
    // the chunk is skipped and no samples are left.
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("123", 1); }), "Inflect input processing failed: synthesis produced no audio");
    EXPECT_EQ(failure([&] { speaker->synthesize("", 1); }), "Inflect input processing failed: no speakable phonemes in input");
    const auto backwards = manager(-1.0F);
    backwards->initialize();
    EXPECT_EQ(failure([&] { backwards->synthesizeIpa("a", 1); }), "Inflect input processing failed: predicted zero total duration");

    // The hook calls cleanup on the thread that is inside synthesizeIpa, so a plain mutex held
    // across the prediction and also taken by cleanup would deadlock. The synthesis has to notice
    // the unload and end with an error.
    onEncoder_ = [&] { speaker->cleanup(); };
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa(std::string(238, 'a') + ". b", 1); }),
              "Inflect backend is not initialized; call initialize() first.");
    EXPECT_FALSE(speaker->isAvailable());
    // The hook lives in the fixture but refers to a local of this test, and it would clean up
    // again at the next encoder run.
    onEncoder_ = {};
    speaker->initialize();
    EXPECT_TRUE(speaker->isAvailable());
}

TEST_F(InflectManagerTest, AFailedFrontEndLeavesPhonemesAndRetriesForText) {
    // With the vocabulary gone and downloads off, the front end cannot load. initialize still
    // succeeds, since phoneme input does not need it.
    fs::remove(sharedFolder() / "g2p_vocab.json");
    HFClient::setOfflineMode(true);
    const auto speaker = manager();
    speaker->initialize();
    EXPECT_TRUE(speaker->isAvailable());
    const auto warnings = log_->messagesContaining("English frontend load failed (");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("); text synthesis unavailable, use synthesize(ipa:). Detail: "), std::string::npos);
    EXPECT_FALSE(speaker->synthesizeIpa("kæb", 1).empty());
    EXPECT_EQ(failure([&] { speaker->synthesize("cab", 1); }).rfind("Inflect phonemization failed: ", 0), 0U)
        << "text is refused instead of spoken as letters";

    HFClient::setOfflineMode(false);
    // Nothing calls initialize after this; the retry happens inside synthesize.
    testsupport::CodedG2P::writeEnglish(sharedFolder());
    EXPECT_EQ(frameIds(speaker->synthesize("cab", 1)), spoken("kæb")) << "the front end is prepared again";

    // A broken lexicon alone keeps the model path with empty maps, and is fetched again next time.
    speaker->cleanup();
    // The truncated JSON is deleted during initialize. "hello" then comes out of the coded model
    // as "hɛllɑ" instead of the lexicon's "həloʊ".
    writeFile(sharedFolder() / "us_lexicon_cache.json", "{\"lower\": [");
    speaker->initialize();
    EXPECT_FALSE(fs::exists(sharedFolder() / "us_lexicon_cache.json"));
    EXPECT_EQ(frameIds(speaker->synthesize("hello", 1)), spoken("hɛllɑ"));
}

}  // namespace
}  // namespace sonavox
