/*
 * Tests Canary transcription from samples or a file to text: windowing, greedy decoding, encoder
 * masking, token choice and failure messages. Two kinds of model stand behind the manager. Coded
 * models turn planted speech back into its text and check the whole path, window joins included.
 * Scripted models answer through hooks that a test sets, and record the windows and decoder calls
 * they receive. In the scripted chain the decoder passes its count of filled positions to the
 * projection through the hidden state, so a test can choose the logits step by step. A script has
 * to outlive the manager built from it.
 */
#include "Sonavox/ASR/Canary/CanaryManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>

#include "Sonavox/ASR/Canary/CanaryConfig.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedCanary.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using testsupport::CodedCanary;
using testsupport::CodedSpeech;
using testsupport::FixtureModel;
using Features = FixtureModel::Features;
using Type = FixtureModel::DataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;

// The default prompt for these tests. `emitting` and the logit tests subtract or compare its
// length, so a script that relies on them has to run with this same prompt.
const std::vector<std::int32_t> prompt(CanaryConfig::promptEnTranscribePnc.begin(),
                                       CanaryConfig::promptEnTranscribePnc.end());

ArrayPointer zeros(std::vector<std::int64_t> shape, Type type = Type::float32) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// One row of shape [1, n]. Empty content gives [1, 0], which the "empty logits" case relies on.
ArrayPointer values(std::vector<float> content, Type type = Type::float32) {
    auto array = zeros({1, static_cast<std::int64_t>(content.size())}, type);
    array->writeFloats(0, content);
    return array;
}

// Every other id ties at 0, so `token` is the single largest logit. It has to lie below
// `vocabSize`, as the index is not checked.
ArrayPointer oneHot(int token) {
    std::vector<float> logits(CanaryConfig::vocabSize, 0.0f);
    logits[static_cast<std::size_t>(token)] = 1.0f;
    return values(logits);
}

// Speech with one token in every second frame, ids counting up from `firstId`, and quiet at the end.
CodedSpeech speechOf(int frames, int firstId = 100) {
    CodedSpeech speech;
    // Each pass adds two frames, and the margin of 4 leaves quiet after the last token. With 125
    // frames the last pass starts at frame 120, giving 61 tokens with ids 100 to 160, then 3 more
    // quiet frames. No id repeats, so a token lost or doubled where windows join changes the text.
    for (int id = firstId; speech.frameCount() + 4 <= frames; ++id) speech.token(id).quiet(1);
    speech.quiet(frames - speech.frameCount());
    return speech;
}

// A Canary set of scripted models. The decoder writes the number of filled positions into the
// newest position's hidden state, so the projection knows which step it scores; `logits` answers
// for each step (the end token when unset). Everything the models are fed is recorded.
class ScriptedCanary {
public:
    struct Window {
        int audioLength;
        // With a ramp as audio this equals the window's start offset, which is how the window test
        // reads positions.
        float firstSample;
    };

    // `step` is the number of filled positions, not a count from zero: the first call gets the
    // prompt's length. A null answer leaves `logits` out of the projection's outputs.
    std::function<ArrayPointer(int step)> logits;
    // Returns the whole output set, so a test can omit `encoder`, change its shape or add
    // `encoder_length`.
    std::function<Features()> encoderOutputs = [] { return Features{{"encoder", zeros({1, 1024, 188})}}; };
    // `length` is the number of positions in the decoder mask. A null answer leaves `decoder` out
    // of the outputs.
    std::function<ArrayPointer(std::int64_t length)> decoderOutput;
    // The "input_ids" length the decoder declares; none: it declares no such input.
    std::optional<std::int64_t> declaredLength = 128;

    // The scripts capture `this`, so this object must stay in place while the models are used. The
    // hooks are looked up at prediction time, but `declaredLength` is read here and has to be set
    // before the call.
    CanaryModels models() {
        auto preprocessor = FixtureModel("Preprocessor")
                                .input("audio_signal", Type::float32, {1, 240000})
                                .input("audio_length", Type::int32, {1})
                                .scripted([this](const Features& inputs, platform::coreml::MLState*) {
                                    const auto length = static_cast<int>(inputs.at("audio_length").multiArrayValue()->get(0));
                                    record([&] { windows.push_back({length, inputs.at("audio_signal").multiArrayValue()->data<float>()[0]}); });
                                    // The features can be this small because the scripted encoder
                                    // ignores its inputs.
                                    return Features{{"processed", zeros({1, 128, 1})}, {"processed_length", values({1})}};
                                });
        auto encoder = FixtureModel("Encoder").scripted([this](const Features&, platform::coreml::MLState*) { return encoderOutputs(); });
        FixtureModel decoderModel("Decoder");
        if (declaredLength) decoderModel.input("input_ids", Type::int32, {1, *declaredLength});
        // The mask keeps a declared length of 128 even when `input_ids` is not declared, matching
        // the length the decoding test expects in that case.
        decoderModel.input("decoder_mask", Type::float32, {1, declaredLength.value_or(128)})
            .input("encoder_mask", Type::float32, {1, 188});
        auto decoder = decoderModel.scripted([this](const Features& inputs, platform::coreml::MLState*) {
            const auto& mask = *inputs.at("decoder_mask").multiArrayValue();
            int filled = 0;
            // Counts the ones wherever they stand. Reading the ids below as the first `filled`
            // entries relies on the mask being filled from the front.
            for (std::int64_t i = 0; i < mask.count(); ++i) filled += mask.get(i) > 0.5;
            const auto& encoderMask = *inputs.at("encoder_mask").multiArrayValue();
            int valid = 0;
            for (std::int64_t i = 0; i < encoderMask.count(); ++i) valid += encoderMask.get(i) > 0.5;
            std::vector<std::int32_t> ids;
            if (inputs.contains("input_ids")) {
                const auto& array = *inputs.at("input_ids").multiArrayValue();
                for (std::int64_t i = 0; i < filled; ++i) ids.push_back(static_cast<std::int32_t>(array.get(i)));
            }
            // Recorded before the output is built, so a call whose output is missing or undersized
            // is counted too.
            record([&] { decoderCalls.push_back({filled, valid, ids}); });
            auto output = decoderOutput ? decoderOutput(mask.count()) : zeros({1, mask.count(), 1024});
            if (!output) return Features{};
            // The shape checks keep the write in range when a test supplies an undersized output.
            // With 10 filled positions, the value 10 goes to element 0 of position 9.
            if (filled > 0 && output->shape().size() == 3 && output->shape()[1] >= filled) output->set({0, filled - 1, 0}, filled);
            return Features{{"decoder", output}};
        });
        auto projection = FixtureModel("Projection").input("hidden", Type::float32, {1, 1024}).scripted([this](const Features& inputs, platform::coreml::MLState*) {
            // Reads back the count the decoder stored. This works only if the manager hands over
            // the hidden row of the newest filled position.
            const int step = static_cast<int>(inputs.at("hidden").multiArrayValue()->get(0));
            auto scores = logits ? logits(step) : oneHot(CanaryConfig::eosId);
            if (!scores) return Features{};
            return Features{{"logits", scores}};
        });
        // The folder is destroyed only after the return value has been built, so the file still
        // exists when `Tokenizer` is constructed from it.
        const testsupport::TemporaryDirectory folder;
        // The temporary stream closes at the end of this statement, so the contents are flushed
        // before the tokenizer opens the file. Special token 6 carries a word mark and 8 does not,
        // which the special-token test depends on. Id 0 has no entry.
        std::ofstream(folder / "vocab.json") << R"({"5": "▁five", "6": "▁<|en|>", "7": "▁seven", "8": "<|pnc|>"})";
        return {std::move(preprocessor), std::move(encoder), std::move(decoder), std::move(projection),
                Tokenizer(folder / "vocab.json")};
    }

    // What one decoder call saw: ones in the decoder mask, ones in the encoder mask, and the ids
    // at the filled positions. `ids` stays empty if no `input_ids` was fed.
    struct DecoderCall {
        int filled;
        int validFrames;
        std::vector<std::int32_t> ids;
    };

    std::vector<Window> windows;
    std::vector<DecoderCall> decoderCalls;

private:
    // Holds the lock while a script appends, so predictions on different threads cannot corrupt
    // the vectors. The tests read them without the lock, after `transcribe` has returned.
    template <typename Body>
    void record(Body body) {
        std::lock_guard lock(mutex_);
        body();
    }
    // Also makes the class neither copyable nor movable, which suits scripts that hold its
    // address.
    std::mutex mutex_;
};

// Emits `tokens` one per step, then the end token.
std::function<ArrayPointer(int)> emitting(std::vector<int> tokens) {
    return [tokens](int step) {
        // With a prompt of 10, step 10 gives the first token and step 13 is past the end of three.
        // A step below the prompt's length wraps to a huge index and so gives the end token.
        const auto index = static_cast<std::size_t>(step) - prompt.size();
        return oneHot(index < tokens.size() ? tokens[index] : CanaryConfig::eosId);
    };
}

// Returns the message so that tests can compare it exactly. "no error" matches none of the
// expected messages, so a missing throw fails the comparison; other exception types pass through.
std::string processingFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

TEST(CanaryManager, CodedSpeechOfAnyLengthComesBackAsThePlantedText) {
    const testsupport::TemporaryDirectory folder;
    const CodedCanary coded;
    const CanaryManager manager(coded.load(folder.path()), prompt);
    // 10 s is one window; 40 s three and 3 minutes fifteen, joined where they overlap.
    for (const int frames : {125, 500, 2250}) {
        const auto speech = speechOf(frames);
        EXPECT_EQ(manager.transcribe(speech.samples()), coded.text(speech.ids())) << frames << " frames";
    }
}

// Half-precision outputs, an encoder whose frames lie apart in storage, and a file.
TEST(CanaryManager, ReadsHalfAndStridedOutputsAndFiles) {
    const testsupport::TemporaryDirectory folder;
    const auto coded = CodedCanary().outputType(Type::float16);
    auto models = coded.load(folder.path());
    // Runs the real encoder and swaps only the storage layout of its output, so the expected text
    // stays the same. Code that assumed contiguous frames would read padding.
    models.encoder = testsupport::interceptedModel(models.encoder, [](const Features& inputs, const testsupport::Prediction& predict) {
        auto outputs = predict(inputs);
        const auto& dense = *outputs.at("encoder").multiArrayValue();
        // Frames 3 elements apart, hidden rows 600 apart: [1, 1024, 188] over padded storage.
        auto storage = std::make_shared<std::vector<platform::accelerate::Float16Bits>>(1024 * 600);
        // The last element sits at 1023 * 600 + 187 * 3 = 614361, inside the 614400 allocated. The
        // deleter frees nothing itself; its captured pointer keeps the storage alive as long as
        // the array needs it.
        auto strided = std::make_shared<MLMultiArray>(storage->data(), dense.shape(), Type::float16,
                                                      std::vector<std::int64_t>{1024 * 600, 600, 3},
                                                      [storage](void*) {});
        // Has to come before the replacement below, since `dense` refers to the array that
        // `outputs` still holds.
        strided->copyElements(dense);
        outputs.insert_or_assign("encoder", strided);
        return outputs;
    });
    const CanaryManager manager(std::move(models), prompt);
    const auto speech = speechOf(500, 1500);
    EXPECT_EQ(manager.transcribe(speech.samples()), coded.text(speech.ids()));

    const auto file = folder / "speech.wav";
    const auto short_ = speechOf(100);
    // Written at 44100 Hz, unlike the samples passed directly above, so the file overload has to
    // convert the rate before the tokens can be recognised.
    testsupport::writeAudioFile(file, short_.samples(44100), 1, 44100, testsupport::AudioFileType::wav16);
    EXPECT_EQ(manager.transcribe(file), coded.text(short_.ids()));
}

TEST(CanaryManager, LongAudioRunsInOverlappingWindows) {
    struct Case {
        std::size_t samples;
        std::vector<ScriptedCanary::Window> windows;
    };
    // Windows hold up to 240000 samples and start 192000 apart, overlapping by 48000. Two windows
    // reach exactly 192000 + 240000 = 432000; one more sample opens a third at 384000 with 432001
    // - 384000 = 48001 samples. Empty audio still runs one window.
    const Case cases[] = {
        {0, {{0, 0}}},
        {240000, {{240000, 0}}},
        {240001, {{240000, 0}, {48001, 192000}}},
        {432000, {{240000, 0}, {240000, 192000}}},
        {432001, {{240000, 0}, {240000, 192000}, {48001, 384000}}},
    };
    for (const auto& c : cases) {
        ScriptedCanary script;
        const CanaryManager manager(script.models(), prompt);
        std::vector<float> ramp(c.samples);
        // Each sample is its own index. Floats hold integers exactly up to 2^24, far above the
        // longest case, so the offsets compare exactly.
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
        EXPECT_EQ(manager.transcribe(ramp), "");
        // Fatal, because the loop below indexes the recorded windows.
        ASSERT_EQ(script.windows.size(), c.windows.size()) << c.samples;
        for (std::size_t w = 0; w < c.windows.size(); ++w) {
            EXPECT_EQ(script.windows[w].audioLength, c.windows[w].audioLength) << c.samples << " window " << w;
            EXPECT_EQ(script.windows[w].firstSample, c.windows[w].firstSample) << c.samples << " window " << w;
        }
    }
}

TEST(CanaryManager, DecodesGreedilyWithinTheDeclaredSequence) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> declaredLength;
        std::vector<std::int32_t> prompt;
        std::size_t tokens;
        std::size_t decoderCalls;
    };
    // The token budget is the sequence length less the prompt: 14 - 10 = 4, 128 - 10 = 118, 3 - 1
    // = 2. A prompt that fills or exceeds the sequence leaves no room, and the decoder is not
    // called at all.
    const Case cases[] = {
        {"declared length 14: four tokens", 14, prompt, 4, 4},
        {"no declared length: 128", std::nullopt, prompt, 118, 118},
        {"a prompt of L tokens decodes nothing", 10, prompt, 0, 0},
        {"a longer prompt too", 4, prompt, 0, 0},
        {"a one-token prompt", 3, {42}, 2, 2},
    };
    for (const auto& c : cases) {
        ScriptedCanary script;
        script.declaredLength = c.declaredLength;
        // The end token is not offered, so only the sequence length can stop decoding.
        script.logits = [](int) { return oneHot(5); };
        const CanaryManager manager(script.models(), c.prompt);
        std::string expected;
        for (std::size_t i = 0; i < c.tokens; ++i) expected += (i ? " five" : "five");
        EXPECT_EQ(manager.transcribe(std::vector<float>(16000)), expected) << c.name;
        EXPECT_EQ(script.decoderCalls.size(), c.decoderCalls) << c.name;
    }

    // The sequence holds the prompt, then each token as it is chosen.
    ScriptedCanary script;
    script.logits = emitting({5, 7, 5});
    const CanaryManager manager(script.models(), prompt);
    EXPECT_EQ(manager.transcribe(std::vector<float>(16000)), "five seven five");
    // Three calls choose the tokens and the fourth chooses the end token, which is not added to
    // the sequence.
    ASSERT_EQ(script.decoderCalls.size(), 4u);
    auto expectedIds = prompt;
    for (std::size_t step = 0; step < 4; ++step) {
        EXPECT_EQ(script.decoderCalls[step].filled, static_cast<int>(prompt.size() + step));
        EXPECT_EQ(script.decoderCalls[step].ids, expectedIds);
        if (step < 3) expectedIds.push_back(step == 1 ? 7 : 5);
    }

    // With no `logits` hook the first step already scores the end token, so one decoder call
    // yields no text.
    ScriptedCanary ending;
    const CanaryManager endsAtOnce(ending.models(), prompt);
    EXPECT_EQ(endsAtOnce.transcribe(std::vector<float>(16000)), "");
    EXPECT_EQ(ending.decoderCalls.size(), 1u);
}

// The statement runs in a child process, where construction has to abort with this text on stderr.
// A prompt is needed because the first step scores its last position.
TEST(CanaryManagerDeathTest, AnEmptyPromptIsRefusedAtConstruction) {
    ScriptedCanary script;
    EXPECT_DEATH(CanaryManager(script.models(), {}), "at least one token");
}

TEST(CanaryManager, MasksTheValidEncoderFrames) {
    struct Case {
        const char* name;
        std::optional<float> encoderLength;
        int validFrames;
    };
    // The reported length is limited to 1 through 188, so at least one frame stays visible to the
    // decoder. NaN ends at 1 as well, and a missing length means all 188.
    const Case cases[] = {
        {"no encoder_length", std::nullopt, 188}, {"100", 100, 100}, {"0 keeps the first", 0, 1},
        {"negative", -5, 1},                      {"beyond 188", 500, 188}, {"NaN", std::nanf(""), 1},
    };
    for (const auto& c : cases) {
        ScriptedCanary script;
        script.encoderOutputs = [&] {
            Features outputs{{"encoder", zeros({1, 1024, 188})}};
            if (c.encoderLength) outputs.emplace("encoder_length", values({*c.encoderLength}));
            return outputs;
        };
        const CanaryManager manager(script.models(), prompt);
        manager.transcribe(std::vector<float>(100));
        ASSERT_EQ(script.decoderCalls.size(), 1u) << c.name;
        EXPECT_EQ(script.decoderCalls[0].validFrames, c.validFrames) << c.name;
    }
}

TEST(CanaryManager, PicksTheFirstLargestLogitAndNeverNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const float lowest = -std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        std::vector<float> logits;
        Type type;
        const char* text;
    };
    // A NaN kept as the starting best would make every later comparison false, hence the "NaN
    // first" case. 0.50048828125 is 0.5 + 2^-11, the next half above 0.5; coarser rounding would
    // tie and pick "five". 5.96046448e-08 is 2^-24, the smallest half subnormal; flushed to zero,
    // it would tie with id 0 and give no text.
    const Case cases[] = {
        {"ties go to the lower id", {0, 0, 0, 0, 0, 2, 0, 2}, Type::float32, "five"},
        {"NaN never wins", {0, 0, 0, 0, 0, 1, 0, nan}, Type::float32, "five"},
        {"NaN first", {nan, 0, 0, 0, 0, 0, 0, 1}, Type::float32, "seven"},
        {"infinity wins", {0, 0, 0, 0, 0, 1, 0, infinity}, Type::float32, "seven"},
        {"half: read exactly", {0, 0, 0, 0, 0, 0.5f, 0, 0.50048828125f}, Type::float16, "seven"},
        {"half: a subnormal above zero", {0, 0, 0, 0, 0, 0, 0, 5.96046448e-08f}, Type::float16, "seven"},
        {"half: infinity and NaN", {nan, 0, 0, 0, 0, 0, 0, infinity}, Type::float16, "seven"},
        // Nothing above the most negative finite float: id 0, which reads as nothing here.
        {"nothing above the floor", {lowest, lowest, lowest}, Type::float32, ""},
        {"empty logits", {}, Type::float32, ""},
    };
    for (const auto& c : cases) {
        ScriptedCanary script;
        script.logits = [&](int step) {
            // Only the first step sees the case's logits. The next one ends decoding, so the text
            // shows a single choice.
            return step == static_cast<int>(prompt.size()) ? values(c.logits, c.type) : oneHot(CanaryConfig::eosId);
        };
        const CanaryManager manager(script.models(), prompt);
        EXPECT_EQ(manager.transcribe(std::vector<float>(100)), c.text) << c.name;
    }
}

TEST(CanaryManager, DropsSpecialTokensAndKeepsTheSpacesAroundThem) {
    struct Case {
        std::vector<int> tokens;
        const char* text;
    };
    // Removing a special token's text leaves its word mark as a space. For {5, 6, 7} that space
    // joins the one before "seven", giving two; token 8 has no mark and adds none. Spaces at the
    // ends are trimmed, so {6, 5} gives "five" and {6, 8} gives nothing.
    const Case cases[] = {
        {{6, 5}, "five"},
        {{5, 6, 7}, "five  seven"},
        {{5, 8, 6, 7}, "five  seven"},
        {{6, 8}, ""},
    };
    for (const auto& c : cases) {
        ScriptedCanary script;
        script.logits = emitting(c.tokens);
        const CanaryManager manager(script.models(), prompt);
        EXPECT_EQ(manager.transcribe(std::vector<float>(100)), c.text);
    }
}

TEST(CanaryManager, MissingOrUndersizedOutputsFailTheTranscription) {
    struct Case {
        const char* name;
        std::function<void(ScriptedCanary&)> setUp;
        std::string message;
    };
    // Absent outputs and wrong shapes both have to surface as `processingFailed`. The 128 in the
    // decoder messages is the script's default declared length, so changing that default changes
    // the expected text.
    const Case cases[] = {
        {"no encoder output", [](auto& s) { s.encoderOutputs = [] { return Features{}; }; },
         "Canary encoder produced no `encoder`"},
        {"no decoder output", [](auto& s) { s.decoderOutput = [](std::int64_t) { return ArrayPointer(); }; },
         "Canary decoder produced no `decoder`"},
        {"no logits", [](auto& s) { s.logits = [](int) { return ArrayPointer(); }; },
         "Canary projection produced no `logits`"},
        {"187 encoder frames", [](auto& s) { s.encoderOutputs = [] { return Features{{"encoder", zeros({1, 1024, 187})}}; }; },
         "Canary encoder output `encoder` has shape [1, 1024, 187]; at least [1, 1024, 188] is needed"},
        {"rank 2 encoder", [](auto& s) { s.encoderOutputs = [] { return Features{{"encoder", zeros({1024, 188})}}; }; },
         "Canary encoder output `encoder` has shape [1024, 188]; at least [1, 1024, 188] is needed"},
        {"a narrow decoder state", [](auto& s) { s.decoderOutput = [](std::int64_t l) { return zeros({1, l, 1000}); }; },
         "Canary decoder output `decoder` has shape [1, 128, 1000]; at least [1, 128, 1024] is needed"},
        {"fewer positions than L", [](auto& s) { s.decoderOutput = [](std::int64_t l) { return zeros({1, l - 1, 1024}); }; },
         "Canary decoder output `decoder` has shape [1, 127, 1024]; at least [1, 128, 1024] is needed"},
    };
    for (const auto& c : cases) {
        ScriptedCanary script;
        // Runs before `models()`, so a case may also change `declaredLength`.
        c.setUp(script);
        const CanaryManager manager(script.models(), prompt);
        EXPECT_EQ(processingFailure([&] { manager.transcribe(std::vector<float>(100)); }), c.message) << c.name;
    }

    // The preprocessor's two outputs are both needed.
    ScriptedCanary script;
    auto models = script.models();
    // Supplies `processed` alone, leaving out `processed_length`, while the other three models
    // stay as scripted.
    models.preprocessor = FixtureModel("Preprocessor").scripted([](const Features&, platform::coreml::MLState*) {
        return Features{{"processed", zeros({1, 128, 1})}};
    });
    const CanaryManager manager(std::move(models), prompt);
    EXPECT_EQ(processingFailure([&] { manager.transcribe(std::vector<float>(100)); }),
              "Canary preprocessor produced no `processed`");
}

}  // namespace
}  // namespace sonavox
