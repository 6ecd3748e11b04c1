/*
 * Runs the speech-to-text pipeline against a coded model set whose speech carries known token ids,
 * so that results can be compared exactly. The model files are written once into a folder that
 * lives as long as the process, and a fresh set is loaded from it where one is needed. Some checks
 * compare ids, text and load errors; others wrap the encoder in a recorder to see which windows it
 * is fed and where a failure stops the call. The last check runs four calls at once over one
 * shared model set.
 */
#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedCohere.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using testsupport::CodedCohere;
using testsupport::CodedSpeech;
using CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;
using Ids = std::vector<std::int64_t>;

// The coded set, written once; byte pieces for ids 300 and 301 make "é".
const CodedCohere& coded() {
    static const auto set = CodedCohere().piece(300, "<0xC3>").piece(301, "<0xA9>");
    return set;
}

// Both statics are built on the first call, the directory before the files written into it, and
// live until the process ends, so later loads find the same files.
const fs::path& codedFolder() {
    static const testsupport::TemporaryDirectory folder;
    static const auto written = coded().write(folder.path());
    return written;
}

// One folder serves for encoder, decoder and vocabulary. The set is returned by value, so a caller
// may swap a member, as RecordingEncoder does, without touching another caller's set.
CoherePipeline::LoadedModels codedModels(Variant variant) {
    return CoherePipeline::loadModels(codedFolder(), codedFolder(), codedFolder(), variant, MLComputeUnits::cpuOnly);
}

// A calibration every 50 frames and a token in every fifth frame between, ids counting up.
CodedSpeech plantedSpeech(int frames, int firstId) {
    CodedSpeech speech;
    int id = firstId;
    // A calibration or token starts at least 9 frames before the end and takes 5 with its quiet,
    // so at least 4 frames are left for the closing quiet(), whose count cannot turn negative. 250
    // frames give four blocks of nine tokens and one of eight, 44 in all.
    while (speech.frameCount() < frames - 8) {
        speech.calibration().quiet(3);
        for (int i = 0; i < 9 && speech.frameCount() < frames - 8; ++i) speech.token(id++).quiet(4);
    }
    return speech.quiet(frames - speech.frameCount());
}

Ids plantedIds(const CodedSpeech& speech) {
    Ids ids;
    for (const int id : speech.ids()) ids.push_back(id);
    return ids;
}

// Turns only CohereAsrError into text; an exception of another type escapes and fails the test. A
// body that returns normally yields "no error", which then shows in the failed comparison.
std::string cohereFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const CohereAsrError& error) {
        return error.what();
    }
    return "no error";
}

TEST(CoherePipeline, CodedSpeechComesBackExactlyInEveryVariantAndLanguage) {
    const CoherePipeline pipeline(CodedCohere::melSpectrogram());
    struct Case {
        int seconds;
        Variant variant;
        Language language;
    };
    const Case cases[] = {
        {20, Variant::v2, Language::english},
        {20, Variant::v1, Language::german},
        {100, Variant::v1, Language::english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " + std::string(rawValue(c.language)));
        // A coded frame lasts 80 ms, so 20 s become 250 frames and 100 s become 1250. The long
        // case runs up to id 323 and so also passes through the byte pieces 300 and 301.
        const auto speech = plantedSpeech(c.seconds * 25 / 2, 100);
        const auto models = codedModels(c.variant);
        const auto result = pipeline.transcribeLong(speech.samples(), models, c.language, 98, 1.0f, 0);
        // At 100 s the audio spans several overlapping windows, so equal ids also show that a
        // token heard in two windows is kept once.
        EXPECT_EQ(result.tokenIds, plantedIds(speech));
        EXPECT_EQ(result.text, coded().text(plantedIds(speech)));
        EXPECT_GT(result.encoderSeconds, 0.0);
        EXPECT_GT(result.decoderSeconds, 0.0);
        EXPECT_LE(result.encoderSeconds + result.decoderSeconds, result.totalSeconds);
    }

    CodedSpeech bytes;
    // Ids 300 and 301 carry one byte of "é" each, so the text is right only if bytes are joined
    // across tokens before they are read as UTF-8.
    bytes.calibration().quiet(3).token(500).quiet(2).tokens({300, 301}).quiet(2).token(501).quiet(4);
    EXPECT_EQ(pipeline.transcribe(bytes.samples(), codedModels(Variant::v2), Language::french, 20, 1.0f, 0).text,
              "w500é w501");
}

TEST(CoherePipeline, LoadsFromTheCallersFoldersAndRefusesWhatItCannotUse) {
    const testsupport::TemporaryDirectory empty;
    // The folders go in the order encoder, decoder, vocabulary. Only the second lacks its model
    // here, and the message names the file that v1 looks for.
    EXPECT_EQ(cohereFailure([&] { CoherePipeline::loadModels(codedFolder(), empty.path(), codedFolder(), Variant::v1, MLComputeUnits::all); }),
              "Model not found: Decoder not found at " + (empty / "cohere_decoder_cache_external.mlmodelc").string() +
                  " (variant: v1).");
    // A missing encoder surfaces as the platform's error type, not as CohereAsrError, so a caller
    // has to expect both.
    EXPECT_THROW(CoherePipeline::loadModels(empty.path(), codedFolder(), codedFolder(), Variant::v2, MLComputeUnits::all),
                 platform::coreml::MLModelError);

    // The folder is no longer empty from here on, so the checks that need it empty come first.
    CodedCohere::writeDecoderWithoutCache(empty.path());
    EXPECT_EQ(cohereFailure([&] { CoherePipeline::loadModels(codedFolder(), empty.path(), codedFolder(), Variant::v2, MLComputeUnits::all); }),
              "Decoding failed: Decoder at " + (empty / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                  " is not cache-external (missing k_cache_0).");

    const auto models = codedModels(Variant::v2);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);

    const auto vocabulary = [&](const std::string& json) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before loadVocabulary reads it.
        std::ofstream(empty / "vocab.json") << json;
        return CoherePipeline::loadVocabulary(empty.path());
    };
    // "x" is no number and is dropped, "-1" stays as a negative id, and "5" and "+5" both parse to
    // 5, whose entry ends up as "c".
    EXPECT_EQ(vocabulary(R"({"5": "a", "x": "b", "+5": "c", "-1": "d", "7": "e"})"),
              (std::map<std::int64_t, std::string>{{-1, "d"}, {5, "c"}, {7, "e"}}));
    for (const char* json : {R"(["a"])", R"({"1": 2})", "3"}) {
        EXPECT_EQ(cohereFailure([&] { vocabulary(json); }), "Model not found: Invalid vocab.json format") << json;
    }
}

// The encoder's recorded feature lengths show the windows: 3500 frames for a whole one.
class RecordingEncoder {
public:
    // The wrapper keeps a pointer to this recorder, which must therefore outlive the models
    // returned. `fails` gets the call's number counted from 1, because the length is stored first;
    // a failing call is recorded too.
    CoherePipeline::LoadedModels models(std::function<bool(int call)> fails = [](int) { return false; }) {
        auto models = codedModels(Variant::v2);
        models.encoder = testsupport::interceptedModel(models.encoder, [this, fails](const auto& inputs, const auto& predict) {
            // The lock also covers the prediction, so runs through one recorder take turns and
            // both lists stay in step.
            std::lock_guard lock(mutex_);
            const auto& features = *inputs.at("input_features").multiArrayValue();
            lengths_.push_back(static_cast<int>(inputs.at("feature_length").multiArrayValue()->get(0)));
            features_.push_back(features.floats());
            if (fails(static_cast<int>(lengths_.size()))) return testsupport::Features{};
            return predict(inputs);
        });
        return models;
    }
    std::vector<int> lengths() const {
        std::lock_guard lock(mutex_);
        return lengths_;
    }
    std::vector<std::vector<float>> features() const {
        std::lock_guard lock(mutex_);
        return features_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> lengths_;
    std::vector<std::vector<float>> features_;
};

TEST(CoherePipeline, CutsLongAudioIntoOverlappingWindows) {
    const auto mel = CodedCohere::melSpectrogram();
    const CoherePipeline pipeline(mel);
    struct Case {
        std::size_t samples;
        std::vector<int> lengths;
    };
    // A frame is 160 samples and a window 560000, and the next window starts 480000 samples on.
    // 1100000 samples thus give windows at 0, 480000 and 960000, the last with 140000 / 160 = 875
    // frames. A single sample beyond a whole window already adds another.
    const Case cases[] = {
        {160, {1}},
        {560000, {3500}},
        {560001, {3500, 500}},
        {640000, {3500, 1000}},
        {1100000, {3500, 3500, 875}},
    };
    for (const auto& c : cases) {
        RecordingEncoder encoder;
        const auto models = encoder.models();
        pipeline.transcribeLong(std::vector<float>(c.samples, 0.01f), models, Language::english, 0, 1.0f, 0);
        EXPECT_EQ(encoder.lengths(), c.lengths) << c.samples;
    }

    EXPECT_EQ(cohereFailure([&] { pipeline.transcribe(std::vector<float>(159), codedModels(Variant::v2), Language::english, 5, 1.0f, 0); }),
              "Invalid input: Audio too short to extract mel features");

    // One window of 40 s: its first 3500 frames, standardised over all 4000.
    RecordingEncoder encoder;
    const auto speech = plantedSpeech(500, 100);
    const auto samples = speech.samples();
    pipeline.transcribe(samples, encoder.models(), Language::english, 0, 1.0f, 0);
    const auto whole = mel->compute(samples);
    const auto fedFeatures = encoder.features();
    ASSERT_EQ(fedFeatures.size(), 1u);
    const auto& fed = fedFeatures[0];
    // The fed features lie band after band, 3500 frames each. The first, a middle and the last
    // index of both axes are compared exactly.
    for (const std::size_t band : {0u, 40u, 127u}) {
        for (const std::size_t frame : {0u, 1234u, 3499u}) EXPECT_EQ(fed[band * 3500 + frame], whole.mel[band][frame]);
    }
    EXPECT_EQ(encoder.lengths(), std::vector<int>{3500});

    // A failing window ends the call; the windows after it never run.
    RecordingEncoder failing;
    // This length makes three windows. The second call returns no outputs, so two recorded lengths
    // show that the third never started.
    EXPECT_EQ(cohereFailure([&] {
                  pipeline.transcribeLong(std::vector<float>(1100000, 0.01f), failing.models([](int call) { return call == 2; }),
                                          Language::english, 0, 1.0f, 0);
              }),
              "Encoding failed: Encoder output missing 'hidden_states'");
    EXPECT_EQ(failing.lengths().size(), 2u);

    // 1200 × 438 / 3500 = 150.17 is rounded up to 151. Zero features still count as one frame, and
    // the 438 of a full window are capped at the 400 frames given.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1200, 438, 3500, 438), 151);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
}

TEST(CoherePipeline, RefusesAFrontEndOfFewerBandsThanTheEncoderReads) {
    auto settings = CodedCohere::melSpectrogram()->config();
    // Only the band count differs from the configuration used elsewhere, and the refusal comes at
    // construction, before any audio is passed.
    settings.nMels = 80;
    EXPECT_EQ(cohereFailure([&] { CoherePipeline pipeline(std::make_shared<CohereMelSpectrogram>(settings)); }),
              "Invalid input: the mel front end gives 80 bands; the encoder reads 128");
}

// Calls on one pipeline and pipelines sharing one model set, from several threads at once.
TEST(CoherePipeline, ConcurrentCallsEachGetTheirOwnText) {
    const auto shared = CodedCohere::melSpectrogram();
    const CoherePipeline first(shared);
    const CoherePipeline second(CodedCohere::melSpectrogram());
    const auto models = codedModels(Variant::v2);
    std::vector<CodedSpeech> speeches;
    // 120 frames hold 20 tokens, so the id ranges from 200, 250, 300 and 350 do not overlap and a
    // mix-up between threads would show.
    for (int i = 0; i < 4; ++i) speeches.push_back(plantedSpeech(120, 200 + 50 * i));
    // Sized before the threads start, so each thread writes its own element and nothing is
    // reallocated under it. The elements are read only after the joins.
    std::vector<Ids> results(speeches.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < speeches.size(); ++i) {
        threads.emplace_back([&, i] {
            const auto& pipeline = i % 2 == 0 ? first : second;
            results[i] = pipeline.transcribe(speeches[i].samples(), models, Language::english, 40, 1.0f, 0).tokenIds;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < speeches.size(); ++i) EXPECT_EQ(results[i], plantedIds(speeches[i])) << i;
}

}  // namespace
}  // namespace sonavox
