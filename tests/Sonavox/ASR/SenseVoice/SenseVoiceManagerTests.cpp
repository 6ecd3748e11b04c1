/*
 * Exercises the path from samples or an audio file through preprocessor, encoder and CTC decoding
 * to text, language and tags. Coded models, which turn coded speech back into known tokens, cover
 * the whole path, including truncation of long audio. Scripted models replace the features and
 * logits instead, so that decoding rules, bucket choice and refusals can be tested one at a time.
 * The scripted closures point back at the script object, which must therefore outlive the manager
 * using its models.
 */
#include "Sonavox/ASR/SenseVoice/SenseVoiceManager.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSenseVoice.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using testsupport::CodedSenseVoice;
using testsupport::CodedSpeech;
using testsupport::FixtureModel;
using Features = FixtureModel::Features;
using Type = FixtureModel::DataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;

ArrayPointer zeros(std::vector<std::int64_t> shape, Type type = Type::float32) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// A set whose preprocessor gives `frames` feature frames and whose encoder gives one frame of
// logits per listed id (one-hot over 40 entries), recording the lengths and bucket it is fed.
struct ScriptedSenseVoice {
    std::int64_t frames = 10;
    std::int64_t featureWidth = 560;
    // The highest-scoring id of each logit frame, in order. Ids must stay below 40, the width of
    // the logits built from them.
    std::vector<int> logitIds;
    // When set, replaces the logits built from logitIds entirely, which allows missing or
    // malformed outputs.
    std::function<Features()> encoderOutputs;
    // One entry per encoder run, so its size also shows how often the encoder was called.
    std::vector<std::pair<std::int64_t, std::int64_t>> encoded;  // bucket, speech_lengths

    // Both closures capture this and read the fields when the model runs, not when it is built.
    // The script must stay alive and in place as long as the returned models are used.
    SenseVoiceModels models() {
        auto preprocessor = FixtureModel("SenseVoicePreprocessor").scripted([this](const Features&, platform::coreml::MLState*) {
            return Features{{"features", zeros({1, frames, featureWidth})}};
        });
        auto encoder = FixtureModel("SenseVoiceSmall")
                           .rangedInput("speech", Type::float32, {1, 128, 560}, {{1, 1}, {128, 1800}, {560, 560}})
                           .input("speech_lengths", Type::int32, {1})
                           .scripted([this](const Features& inputs, platform::coreml::MLState*) {
                               // The second dimension of speech is the padded length, that is the
                               // bucket, while speech_lengths carries the real frame count. With
                               // 300 frames the pair is 512 and 300.
                               encoded.emplace_back(inputs.at("speech").multiArrayValue()->shape()[1],
                                                    static_cast<std::int64_t>(inputs.at("speech_lengths").multiArrayValue()->get(0)));
                               // The input is recorded before this branch, so a run with replaced
                               // outputs is logged too.
                               if (encoderOutputs) return encoderOutputs();
                               auto logits = zeros({1, static_cast<std::int64_t>(logitIds.size()), 40});
                               // The array starts at zero, so a single 1 per frame makes the
                               // listed id the clear maximum.
                               for (std::size_t t = 0; t < logitIds.size(); ++t) logits->set({0, static_cast<std::int64_t>(t), logitIds[t]}, 1);
                               return Features{{"ctc_logits", logits}};
                           });
        // Id 0 has no entry because the tests use it as the blank. Ids 3 and 4 are edge cases of
        // the tag form: an empty tag, and one with a bar inside that must stay text.
        CtcVocabulary vocabulary{{1, "<|en|>"}, {2, "<|HAPPY|>"}, {3, "<||>"}, {4, "<|a|b|>"}, {5, "▁five"},
                                 {6, "<|de|>"}, {7, "▁seven"}, {8, "<|zh|>"}};
        return {std::move(preprocessor), std::move(encoder), std::move(vocabulary)};
    }
};

// Returns the message of an ASRError so that callers can compare it whole. A body that does not
// throw yields "no error", which matches no expected message, and other exception types pass
// through to the test.
std::string processingFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

TEST(SenseVoiceManager, CodedSpeechComesBackWithItsLanguageAndTags) {
    const testsupport::TemporaryDirectory folder;
    struct Case {
        const char* name;
        CodedSenseVoice coded;
        std::int32_t language;
        std::int32_t textNorm;
        SenseVoiceTranscription tags;
    };
    // The expected text is left empty here because it depends on the coded vocabulary and is
    // filled in below. The last two tags vary with the inputs: language 1 and text normalisation
    // 14 must come back as "zh" and "withitn".
    const Case cases[] = {
        {"defaults", CodedSenseVoice(), 0, 15, {"", "en", {"en", "NEUTRAL", "Speech", "woitn"}}},
        {"half precision, padded rows, object vocabulary",
         CodedSenseVoice().outputType(Type::float16).paddedLogitRows(5).vocabularyAsObject(), 1, 14,
         {"", "zh", {"zh", "NEUTRAL", "Speech", "withitn"}}},
    };
    CodedSpeech speech;
    speech.quiet(2).tokens({100, 100, 2047}).quiet(1).token(150).quiet(3);
    for (const auto& c : cases) {
        const SenseVoiceManager manager(c.coded.load(folder / c.name), c.language, c.textNorm);
        const auto samples = speech.samples();
        auto expected = c.tags;
        expected.text = c.coded.text(speech.ids());
        // The detailed call, the plain call and the file call must agree on the text for the same
        // audio.
        EXPECT_EQ(manager.transcribeDetailed(samples), expected) << c.name;
        EXPECT_EQ(manager.transcribe(samples), expected.text) << c.name;
        const auto file = folder / (std::string(c.name) + ".wav");
        testsupport::writeAudioFile(file, samples, 1, 16000, testsupport::AudioFileType::wavFloat);
        EXPECT_EQ(manager.transcribe(file), expected.text) << c.name;
    }
}

TEST(SenseVoiceManager, TruncatesBeyondEighteenHundredFramesWithOneWarning) {
    const testsupport::TemporaryDirectory folder;
    const CodedSenseVoice coded;
    const SenseVoiceManager manager(coded.load(folder.path()));
    auto log = std::make_shared<platform::log::MemoryLogSink>();
    // The replaced sink is kept so that it can be put back at the end of the test.
    const auto previous = platform::log::setSink(log);
    // 1800 feature frames are 287,839 samples at most; 225 coded frames are 1800 feature frames.
    CodedSpeech exact;
    exact.quiet(2).tokens({200, 201}).quiet(221);
    auto samples = exact.samples();
    // By the count used further down, 1799 * 160 samples make 1799 + 1 = 1800 frames, exactly the
    // limit, so no warning may appear.
    samples.resize(1799 * 160);
    EXPECT_EQ(manager.transcribe(samples), coded.text({200, 201}));
    EXPECT_TRUE(log->messagesContaining("truncating").empty());

    // A token in the last kept coded frame comes back; one after it does not.
    CodedSpeech longer;
    // Token 300 follows 2 + 1 + 221 = 224 coded frames, which makes it the 225th and last one
    // kept. Token 301 is the 227th and is cut off.
    longer.quiet(2).token(200).quiet(221).token(300).quiet(1).token(301).quiet(4);
    EXPECT_EQ(manager.transcribe(longer.samples()), coded.text({200, 300}));
    const auto frames = longer.samples().size() / 160 + 1;
    // The sink has collected messages since the start of the test, so equality with a one-element
    // list proves a single warning over both transcriptions.
    EXPECT_EQ(log->messagesContaining("truncating"),
              std::vector<std::string>{"Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 1800 frames"});
    platform::log::setSink(previous);
}

TEST(SenseVoiceManager, CollapsesRepeatsAndDropsBlanks) {
    struct Case {
        const char* name;
        std::int64_t frames;
        std::vector<int> logitIds;
        std::int64_t bucket;
        SenseVoiceTranscription result;
    };
    // Decoding reads at most 4 + T frames. With T = 0 only 1, 5, 2, 7 of the six ids count, giving
    // "five seven" without the trailing fives. In the first row 5, 5, 0, 5 becomes two fives,
    // since repeats merge before blanks are dropped. In the short row "de" comes first, yet "en"
    // is reported: "de" does not count as a language here.
    const Case cases[] = {
        {"adjacent repeats merge, a blank keeps both", 6, {1, 2, 0, 0, 5, 5, 0, 5, 7, 7}, 128,
         {"five five seven", "en", {"en", "HAPPY"}}},
        // No features: the query frames alone.
        {"no frames", 0, {1, 5, 2, 7, 5, 5}, 128, {"five seven", "en", {"en", "HAPPY"}}},
        // Fewer logit frames than 4 + T are decoded to their end.
        {"short logits", 300, {6, 5, 1}, 512, {"five", "en", {"de", "en"}}},
        {"the first tag when none is a language", 10, {2, 3, 5}, 128, {"five", "HAPPY", {"HAPPY", ""}}},
        {"a bar inside is no tag", 10, {4, 5}, 128, {"<|a|b|> five", std::nullopt, {}}},
        {"tags only", 10, {8, 2}, 128, {"", "zh", {"zh", "HAPPY"}}},
        {"spaces beside an inner tag stay", 10, {5, 2, 7}, 128, {"five seven", "HAPPY", {"HAPPY"}}},
        {"frames 1800 and no more", 1800, {5}, 1800, {"five", std::nullopt, {}}},
    };
    for (const auto& c : cases) {
        ScriptedSenseVoice script;
        script.frames = c.frames;
        script.logitIds = c.logitIds;
        const SenseVoiceManager manager(script.models());
        // The sample values do not matter, because the scripted preprocessor ignores its input and
        // returns the configured number of frames.
        EXPECT_EQ(manager.transcribeDetailed(std::vector<float>(160)), c.result) << c.name;
        EXPECT_EQ(script.encoded, (std::vector<std::pair<std::int64_t, std::int64_t>>{{c.bucket, c.frames}})) << c.name;
    }
}

TEST(SenseVoiceManager, RefusesOutputsItCannotRead) {
    struct Case {
        const char* name;
        std::function<void(ScriptedSenseVoice&)> setUp;
        std::string message;
    };
    // The inner closure copies the shared pointer, so the array lives as long as the script that
    // returns it.
    const auto logits = [](ArrayPointer array) { return [array] { return Features{{"ctc_logits", array}}; }; };
    const Case cases[] = {
        {"no features", [](auto& s) { s.featureWidth = -1; }, "SenseVoice preprocessor produced no `features`"},
        {"features 80 wide", [](auto& s) { s.featureWidth = 80; },
         "SenseVoice preprocessor produced `features` of shape [1, 10, 80]; expected [1, frames, 560]"},
        {"no logits", [](auto& s) { s.encoderOutputs = [] { return Features{}; }; }, "SenseVoice encoder produced no `ctc_logits`"},
        {"double logits", [&](auto& s) { s.encoderOutputs = logits(zeros({1, 14, 40}, Type::float64)); },
         "SenseVoice encoder produced `ctc_logits` of shape [1, 14, 40] in float64; expected [1, frames, vocabulary] "
         "of float32 or float16 in whole rows"},
        {"rank 2 logits", [&](auto& s) { s.encoderOutputs = logits(zeros({14, 40})); },
         "SenseVoice encoder produced `ctc_logits` of shape [14, 40] in float32; expected [1, frames, vocabulary] "
         "of float32 or float16 in whole rows"},
    };
    for (const auto& c : cases) {
        ScriptedSenseVoice script;
        c.setUp(script);
        auto models = script.models();
        // A negative width is only a marker for the row without features. The scripted
        // preprocessor always returns that output, so it is swapped for an empty one before the
        // manager takes the models and before the width could be used as a shape.
        if (script.featureWidth < 0) {
            models.preprocessor = FixtureModel("SenseVoicePreprocessor").scripted([](const Features&, platform::coreml::MLState*) { return Features{}; });
        }
        const SenseVoiceManager manager(std::move(models));
        // The manager is built outside the checked call: bad outputs are refused when
        // transcribing, not at construction.
        EXPECT_EQ(processingFailure([&] { manager.transcribe(std::vector<float>(160)); }), c.message) << c.name;
    }
}

}  // namespace
}  // namespace sonavox
