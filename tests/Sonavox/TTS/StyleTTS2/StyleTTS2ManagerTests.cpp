/*
 * Drives the manager through its whole life: start, speech from text, phonemes or token ids,
 * cleanup and restart. The coded stages live in the cache root handed to the manager, while the
 * word model and the lexicon live in a sandboxed shared folder, so each can be damaged on its own.
 * Decoding the samples shows which ids and which reference style reached the models. Speaking
 * needs a successful initialize first, and a cleanup takes that away even in the middle of a
 * request.
 */
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/CodedStyleTTS2.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::CodedStyleTTS2;

// Two lower-case entries and one case-sensitive entry, the counts that the load message repeats.
// The lambda writes 600 "a" phonemes for "long", with a comma before each but the first, to get a
// word that exceeds one chunk.
const std::string lexiconJSON = R"({"lower": {"hello": ["h", "ə", "l", "O"], "long": [)" + [] {
    std::string tokens;
    for (int i = 0; i < 600; ++i) tokens += i ? ", \"a\"" : "\"a\"";
    return tokens;
}() + R"(]}, "caseSensitive": {"A": ["A"]}})";

// The coded stages in the given cache root, the coded G2P pair and a small lexicon in the
// sandboxed default root, references written as files.
class StyleTTS2ManagerTest : public ModelHubTest {
protected:
    // The base set-up has to come first, since it prepares the folders that the files below are
    // written to.
    void SetUp() override {
        ModelHubTest::SetUp();
        environment_.unset("CI");
        CodedStyleTTS2().writeDefaultModels(models() / "styletts2");
        testsupport::CodedG2P::writeEnglish(sharedFolder());
        writeFile(sharedFolder() / "us_lexicon_cache.json", lexiconJSON);
        // One second of mono sine at 24000 Hz, which needs no conversion; the frame counts in the
        // tests rest on this length.
        testsupport::writeAudioFile(reference(), testsupport::sineWave(220, 24000, 24000), 1, 24000,
                                    testsupport::AudioFileType::wavFloat);
    }

    fs::path sharedFolder() const { return home_.cacheHome() / "sonavox" / "Models" / "kokoro"; }
    fs::path reference() const { return folder_.path() / "voice.wav"; }

    std::unique_ptr<StyleTTS2Manager> manager() {
        // Each model is wrapped so that onPrediction_ runs just before its prediction. The hook is
        // read at call time, so a test can set it after initialize has loaded the models.
        return std::make_unique<StyleTTS2Manager>(
            models(), platform::coreml::MLComputeUnits::cpuOnly,
            [this](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) {
                return testsupport::interceptedModel(
                    platform::coreml::MLModel::load(path, configuration),
                    [this](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                        if (onPrediction_) onPrediction_();
                        return predict(inputs);
                    });
            },
            g2p_);
    }
    // Keeps only the manager's own messages, so that a test can compare the full list without
    // those of the downloader or the phonemizer.
    std::vector<std::string> managerLog() const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "StyleTTS2Manager") messages.push_back(entry.message);
        }
        return messages;
    }
    // Turns the outcome into text that can be compared in one line. Other exception types pass
    // through and fail the test.
    template <typename Body>
    static std::string failure(Body&& body) {
        try {
            body();
        } catch (const StyleTTS2Error& error) {
            return error.errorDescription();
        }
        return "no error";
    }

    // Has to name the same folder as sharedFolder(), where the set-up writes the word model's
    // files.
    G2PModel g2p_{home_.cacheHome() / "sonavox" / "Models" / "kokoro"};
    std::function<void()> onPrediction_;
};

TEST_F(StyleTTS2ManagerTest, InitializesOnceAndSpeaksTextThroughTheWholeEngine) {
    const auto speaker = manager();
    EXPECT_FALSE(speaker->isAvailable());
    speaker->initialize();
    EXPECT_TRUE(speaker->isAvailable());
    EXPECT_EQ(managerLog(),
              (std::vector<std::string>{
                  "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
                  "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.",
                  "Loaded Misaki lexicon cache: 2 lower entries, 1 case-sensitive entries",
                  "StyleTTS2 ready (compute units: cpuOnly)"}));
    log_->clear();
    speaker->initialize();
    // The whole log must stay empty, not just the manager's part, so a second start may not load
    // or check anything noisily.
    EXPECT_TRUE(log_->entries().empty()) << "a second initialize does nothing";

    // "hello" from the lexicon (O expanded), "cab" through the coded G2P model.
    const auto samples = speaker->synthesize("Hello cab.", reference(), 0.3F, 0.7F, 42);
    // The expected string has O expanded to oʊ and the full stop as a token of its own after a
    // space.
    const auto ids = StyleTTS2TextCleaner::encode("həloʊ kæb .", true);
    const auto decoded = CodedStyleTTS2::decode(samples);
    EXPECT_EQ(decoded.frameIds, CodedStyleTTS2::expectedFrameIds(ids));
    // A 24000-sample sine: its mel's mean reaches the style through the reference encoder.
    const auto mel = speaker->referenceMel(reference());
    // 24000 samples at a hop of 300 give 80 steps, plus one frame for the start.
    EXPECT_EQ(mel.frames, 81);
    float mean = 0;
    for (const float value : mel.mel) mean += value / static_cast<float>(mel.mel.size());
    // The loose tolerance allows for the rounding of a mean summed up in floats. With alpha at
    // 0.3, the first noise value has weight 0.3 and the reference 0.7.
    EXPECT_NEAR(decoded.ref0, 0.3F * StyleTTS2NoiseSource(42).nextGaussian() + 0.7F * mean, 1e-4);
    // Repeating the call shows that no noise state is left over from earlier ones. The three forms
    // after it enter at later points, with phonemes, ids and a finished mel, and have to give the
    // same samples.
    EXPECT_EQ(speaker->synthesize("Hello cab.", reference(), 0.3F, 0.7F, 42), samples);
    EXPECT_EQ(speaker->synthesizeIpa("həloʊ kæb .", reference(), 0.3F, 0.7F, 42), samples);
    EXPECT_EQ(speaker->synthesize(ids, reference(), 0.3F, 0.7F, 42), samples);
    EXPECT_EQ(speaker->synthesize(ids, mel.mel, mel.frames, 0.3F, 0.7F, 42), samples);

    // 44.1 kHz stereo is converted to 24 kHz mono first: one second gives 81 frames too.
    const auto stereo = folder_.path() / "stereo.wav";
    // Without the conversion, one second at 44100 Hz would give 44100 / 300 + 1 = 148 frames, so
    // the count shows that resampling took place.
    const auto tone = testsupport::sineWave(220, 44100, 44100);
    testsupport::writeAudioFile(stereo, testsupport::interleave({tone, tone}), 2, 44100,
                                testsupport::AudioFileType::wavFloat);
    EXPECT_EQ(speaker->referenceMel(stereo).frames, 81);
}

TEST_F(StyleTTS2ManagerTest, LongPhonemeStringsAreSpokenInChunksWithOneSeed) {
    // Both buckets have to exist before the start. A full chunk makes 255 + 1 = 256 ids and needs
    // the largest one, while the last chunk makes 91 and fits 128.
    CodedStyleTTS2().writeBucket(models() / "styletts2", 128);
    CodedStyleTTS2().writeBucket(models() / "styletts2", 256);
    const auto speaker = manager();
    speaker->initialize();
    // "long" is 600 "a" without a boundary: hard cuts at 255, 255 and 90 characters.
    const auto samples = speaker->synthesize("long", reference(), 0.3F, 0.7F, 9);
    const auto mel = speaker->referenceMel(reference());
    std::vector<float> expected;
    // Each piece is spoken alone with the same seed and simply appended. Equality therefore means
    // that the manager restarts the noise for each chunk and adds no pause or overlap between
    // them.
    for (const std::size_t length : {255, 255, 90}) {
        const auto ids = StyleTTS2TextCleaner::encode(std::string(length, 'a'), true);
        const auto piece = speaker->synthesize(ids, mel.mel, mel.frames, 0.3F, 0.7F, 9);
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(samples, expected);

    // A cleanup during the first chunk's last stage fails the second chunk.
    int predictions = 0;
    // The hook runs before the prediction it counts, so the cleanup happens while the eighth stage
    // is still waiting to run. That stage has to finish on the model it already holds.
    onPrediction_ = [&] {
        if (++predictions == 8) speaker->cleanup();
    };
    EXPECT_EQ(failure([&] { speaker->synthesize("long", reference(), 0.3F, 0.7F, 9); }),
              "StyleTTS2 manager has not been initialized. Call initialize() first.");
    // No ninth prediction: the second chunk is refused before any of its stages start.
    EXPECT_EQ(predictions, 8);
    EXPECT_FALSE(speaker->isAvailable());
}

TEST_F(StyleTTS2ManagerTest, ErrorsOfEveryForm) {
    const auto speaker = manager();
    const std::vector<std::int32_t> ids{0, 43};
    const std::vector<float> mel(80, 0.0F);
    const std::string notInitialized = "StyleTTS2 manager has not been initialized. Call initialize() first.";
    // One call for each way into the manager. The list is used before the start and again after
    // the cleanup, so both states must refuse all of them with the same text.
    const std::vector<std::function<void()>> forms{
        [&] { speaker->synthesize("hello", reference(), 0.3F, 0.7F, 1); },
        [&] { speaker->synthesizeIpa("a", reference(), 0.3F, 0.7F, 1); },
        [&] { speaker->synthesize(ids, reference(), 0.3F, 0.7F, 1); },
        [&] { speaker->synthesize(ids, mel, 1, 0.3F, 0.7F, 1); },
        [&] { speaker->referenceMel(reference()); },
    };
    for (std::size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(failure(forms[i]), notInitialized) << i;

    speaker->initialize();
    const auto missing = folder_.path() / "missing.wav";
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // check. The rest of the message is the reader's own detail and is left open.
    EXPECT_EQ(failure([&] { speaker->synthesize("hello", missing, 0.3F, 0.7F, 1); })
                  .rfind("StyleTTS2 reference audio could not be loaded: ", 0),
              0U);
    EXPECT_EQ(failure([&] { speaker->synthesize("  ", missing, 0.3F, 0.7F, 1); }),
              "StyleTTS2 phonemization failed: no speakable phonemes in input")
        << "the text is phonemized before the reference is read";
    // Neither character is a symbol, so both drop out. The lead 0 that encoding adds must not
    // count as something to speak.
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("\u00A7\u00B6", reference(), 0.3F, 0.7F, 1); }),
              "StyleTTS2 phonemization failed: no speakable phonemes in input");
    // Token ids given directly are not cut into chunks, so one id above the largest bucket is an
    // error here.
    EXPECT_EQ(failure([&] { speaker->synthesize(std::vector<std::int32_t>(257, 43), reference(), 0.3F, 0.7F, 1); }),
              "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");

    speaker->cleanup();
    EXPECT_FALSE(speaker->isAvailable());
    for (std::size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(failure(forms[i]), notInitialized) << i;
}

TEST_F(StyleTTS2ManagerTest, AnUnreadableLexiconIsDroppedAndFetchedOnTheNextStart) {
    // JSON cut off in the middle. The start must still succeed, as the lexicon is optional and the
    // word model can take over.
    writeFile(sharedFolder() / "us_lexicon_cache.json", "{\"lower\": [");
    const auto speaker = manager();
    speaker->initialize();
    const auto warnings = log_->messagesContaining("Lexicon cache load failed (");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("); falling back to G2P-only path"), std::string::npos);
    // Deleting the file is what makes the next start fetch a new copy; left in place, the damaged
    // one would be found again.
    EXPECT_FALSE(fs::exists(sharedFolder() / "us_lexicon_cache.json"));
    // Every word goes to the model now: "hello" is spelled from its letters.
    const auto ids = StyleTTS2TextCleaner::encode("hɛllɑ", true);
    EXPECT_EQ(CodedStyleTTS2::decode(speaker->synthesize("hello", reference(), 0.3F, 0.7F, 1)).frameIds,
              CodedStyleTTS2::expectedFrameIds(ids));

    speaker->cleanup();
    // Served only now, so the first start had nothing to download in its place and had to run
    // without a lexicon.
    hub_.serveFile("/Velarim/kokoro-82m-coreml/resolve/main/us_lexicon_cache.json", {.content = lexiconJSON});
    speaker->initialize();
    // The file has to be back in the cache byte for byte, and the load message shows that it was
    // also used.
    EXPECT_EQ(readFile(sharedFolder() / "us_lexicon_cache.json"), lexiconJSON);
    EXPECT_EQ(log_->messagesContaining("Loaded Misaki lexicon cache: 2 lower entries").size(), 1U);
}

TEST_F(StyleTTS2ManagerTest, AFailedStartLeavesTheManagerUnavailableUntilTheNextOneSucceeds) {
    // With the vocabulary gone and the client offline, the missing file can be neither found nor
    // fetched, so the start has to fail.
    fs::remove(sharedFolder() / "g2p_vocab.json");
    HFClient::setOfflineMode(true);
    const auto speaker = manager();
    EXPECT_EQ(failure([&] { speaker->initialize(); }).rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0U);
    EXPECT_FALSE(speaker->isAvailable());
    // The offline switch is static and outlives this manager, so it has to be turned back for the
    // retry and for later tests.
    HFClient::setOfflineMode(false);
    testsupport::CodedG2P::writeEnglish(sharedFolder());
    // The same object must be able to start after a failure, so the first attempt may leave no
    // half-finished state that blocks it.
    speaker->initialize();
    EXPECT_TRUE(speaker->isAvailable());
}

}  // namespace
}  // namespace sonavox
