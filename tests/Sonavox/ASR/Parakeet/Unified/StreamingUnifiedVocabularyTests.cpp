#include <gtest/gtest.h>

#include <mutex>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedCtc.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedUnified.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/SandboxedHome.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::CodedCtc;
using testsupport::CodedSpeech;

const UnifiedConfig config{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10};
const CodedCtc ctc{64};

// Speech both coded models read. The recogniser hears every letter as a token of its own (the
// ordinal form). The spotter takes an ordinal of 1 to 4 for a duration and reads the letter there;
// after a letter with another ordinal comes a plain copy for the spotter, whose duration bits name
// an ordinal the recogniser is not at, so it does not count it. Words above the spotter's blank are
// the recogniser's alone. A calibration comes at least every 48 frames.
class SpelledSpeech {
public:
    SpelledSpeech() { speech_.calibration().quiet(1); }

    // The spotter's ids of a lower-case text: the recogniser writes "k" as "c".
    SpelledSpeech& spell(const std::string& text) {
        for (const int id : ctc.ids(text)) {
            calibrateIfDue();
            const int ordinal = ordinals_++ % 8;
            speech_.ordinalToken(id);
            if (ordinal >= 1 && ordinal <= 4) {
                speech_.quiet(1);
            } else {
                speech_.token(id, ordinals_ % 8 == 1 ? 2 : 1);
            }
        }
        return *this;
    }
    // "w" + id, heard by the recogniser only.
    SpelledSpeech& word(int id) {
        calibrateIfDue();
        ++ordinals_;
        speech_.ordinalToken(id).quiet(2);
        return *this;
    }
    SpelledSpeech& quiet(int frames) {
        for (int i = 0; i < frames; ++i) {
            calibrateIfDue();
            speech_.quiet(1);
        }
        return *this;
    }
    int frames() const { return speech_.frameCount(); }
    std::vector<float> samples() const { return speech_.samples(); }

private:
    void calibrateIfDue() {
        if (speech_.frameCount() - calibrated_ < 48) return;
        calibrated_ = speech_.frameCount();
        speech_.calibration().quiet(1);
    }

    CodedSpeech speech_;
    int ordinals_ = 0;
    int calibrated_ = 0;
};

class StreamingUnifiedVocabularyTest : public ::testing::Test {
protected:
    // Written once, outside any test's own home.
    static void SetUpTestSuite() { folder(); }
    static const testsupport::TemporaryDirectory& folder() {
        static const testsupport::TemporaryDirectory directory;
        static const bool written = [] {
            testsupport::CodedUnified set;
            set.piece(1, "\u2581");
            for (char letter = 'a'; letter <= 'z'; ++letter) set.piece(2 + letter - 'a', std::string(1, letter == 'k' ? 'c' : letter));
            set.offlineEncoders({});
            set.streamingEncoder(config, UnifiedEncoderPrecision::fp16);
            set.write(directory.path());
            return true;
        }();
        (void)written;
        return directory;
    }

    // An engine that records what its callback is told.
    std::unique_ptr<StreamingUnifiedAsrManager> engine() {
        auto made = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::fp16);
        made->loadModels(folder().path());
        made->setPartialTranscriptCallback([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            partials_.push_back(text);
        });
        return made;
    }
    std::vector<std::string> partials() {
        std::lock_guard lock(mutex_);
        return partials_;
    }

    CtcModels ctcModels() const { return ctc.load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)); }

    // "Kubernetes"; a similarity the recogniser's "cubernetes" (0.9) does not reach leaves it heard
    // but not replaced.
    static CustomVocabularyContext kubernetes(float minSimilarity = 0.52f) {
        return {{CustomVocabularyTerm("Kubernetes")}, 0.5f, -12.0f, minSimilarity, 0.54f, 3};
    }
    static VocabularyRescorer::Config noRescue() {
        auto rescorer = VocabularyRescorer::Config::defaultConfig();
        rescorer.spotterRescueEnabled = false;
        return rescorer;
    }

    static void append(StreamingAsrManager& engine, const std::vector<float>& samples, int fromFrame, int toFrame) {
        const auto all = std::span(samples).subspan(fromFrame * 1280, (toFrame - fromFrame) * 1280);
        engine.appendAudio(*testsupport::floatPCMBuffer(all, 1, 16000, false));
    }

    testsupport::SandboxedHome home_;
    std::mutex mutex_;
    std::vector<std::string> partials_;
};

// Text before the vocabulary is committed as it was; the rest is committed as one segment at the
// end, a space between the two, and told only where the vocabulary changed it.
TEST_F(StreamingUnifiedVocabularyTest, TheEndCommitsTheSegmentOnceSpacedAndToldOnlyWhenChanged) {
    SpelledSpeech speech;
    speech.word(100).word(101).quiet(30);
    const int configured = speech.frames();
    speech.spell("velodrin").spell("kubernetes").quiet(30);
    const auto samples = speech.samples();

    const struct {
        const char* name;
        float minSimilarity;
        std::string text;
    } cases[] = {{"heard, nothing replaced", 0.95f, "w100 w101 velodrin cubernetes"},
                 {"replaced", 0.52f, "w100 w101 velodrin Kubernetes"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto recogniser = engine();
        append(*recogniser, samples, 0, configured);
        recogniser->processBufferedAudio();
        ASSERT_EQ(recogniser->getPartialTranscript(), "w100 w101");
        recogniser->configureVocabularyBoosting(kubernetes(each.minSimilarity), ctcModels(), noRescue());
        append(*recogniser, samples, configured, speech.frames());
        recogniser->processBufferedAudio();
        // Less than 15 s: nothing is cut before the end.
        EXPECT_EQ(recogniser->getPartialTranscript(), "w100 w101 velodrin cubernetes");
        const auto told = partials().size();
        EXPECT_EQ(recogniser->finish(), each.text);
        EXPECT_EQ(recogniser->getPartialTranscript(), each.text);
        const auto after = partials();
        if (each.text == "w100 w101 velodrin cubernetes") {
            EXPECT_EQ(after.size(), told);
        } else {
            ASSERT_EQ(after.size(), told + 1);
            EXPECT_EQ(after.back(), each.text);
        }
        std::lock_guard lock(mutex_);
        partials_.clear();
    }
}

// From 15 s of retained audio on, each pass commits what lies before the last word start.
TEST_F(StreamingUnifiedVocabularyTest, FifteenSecondsAreCommittedBeforeTheEnd) {
    SpelledSpeech speech;
    speech.spell("velodrin").spell("kubernetes");
    std::string words;
    for (int id = 100; speech.frames() < 200; ++id) {
        speech.word(id);
        words += " w" + std::to_string(id);
    }
    speech.quiet(30);
    const auto samples = speech.samples();
    const auto recogniser = engine();
    recogniser->configureVocabularyBoosting(kubernetes(), ctcModels());
    append(*recogniser, samples, 0, speech.frames());
    recogniser->processBufferedAudio();
    const std::string expected = "velodrin Kubernetes" + words;
    EXPECT_EQ(recogniser->getPartialTranscript(), expected);
    ASSERT_FALSE(partials().empty());
    EXPECT_EQ(partials().back(), expected);
    EXPECT_EQ(recogniser->finish(), expected);

    // The session outlives a reset.
    recogniser->reset();
    append(*recogniser, samples, 0, speech.frames());
    EXPECT_EQ(recogniser->finish(), expected);
}

TEST_F(StreamingUnifiedVocabularyTest, FailuresKeepTheSessionOrTheDecodedText) {
    SpelledSpeech speech;
    speech.spell("velodrin").spell("kubernetes").quiet(30);
    const auto samples = speech.samples();

    // A spotter that fails: the segment is committed as decoded, and nothing is told.
    auto failing = ctcModels();
    failing.melSpectrogram = testsupport::FixtureModel("MelSpectrogram")
                                 .input("audio", platform::coreml::MLMultiArrayDataType::float32, {1, 240000})
                                 .scripted([](const auto&, auto*) -> testsupport::FixtureModel::Features {
                                     throw std::runtime_error("mel model gone");
                                 });
    const auto unheard = engine();
    unheard->configureVocabularyBoosting(kubernetes(), failing);
    append(*unheard, samples, 0, speech.frames());
    unheard->processBufferedAudio();
    const auto told = partials().size();
    EXPECT_EQ(unheard->finish(), "velodrin cubernetes");
    EXPECT_EQ(partials().size(), told);

    // A session that cannot be built leaves the one before in place.
    const auto recogniser = engine();
    const auto models = ctcModels();
    recogniser->configureVocabularyBoosting(kubernetes(), models);
    std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_THROW(recogniser->configureVocabularyBoosting(kubernetes(0.95f), models), CtcTokenizer::Error);
    append(*recogniser, samples, 0, speech.frames());
    EXPECT_EQ(recogniser->finish(), "velodrin Kubernetes");
}

}  // namespace
}  // namespace sonavox
