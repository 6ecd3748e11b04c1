/*
 * Drives the manager from audio to text and timestamped segments, first with coded models that
 * read the audio and then with scripted ones that ignore it. A script fixes the frame count, the
 * weights and the decoder's answers, and records the bucket and token count that the manager
 * passes along the chain of preprocessor, encoder, weights and decoder. Timestamps also depend on
 * the loudness envelope of the audio, so those checks shape audio and weights separately. The
 * scripted models point back into their script, which therefore has to outlive the manager's last
 * call.
 */
#include "Sonavox/ASR/Paraformer/ParaformerManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedParaformer.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using testsupport::CodedParaformer;
using testsupport::CodedSpeech;
using testsupport::FixtureModel;
using Features = FixtureModel::Features;
using Type = FixtureModel::DataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;
using Segments = std::vector<TimestampedSegment>;

ArrayPointer zeros(std::vector<std::int64_t> shape, Type type = Type::float32) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// A set of scripted models: `frames` feature frames, the given weights (zero past them) and a
// decoder answering `slots` (one-hot over 16 entries), recording what the encoder and decoder get.
struct ScriptedParaformer {
    std::int64_t frames = 10;
    std::vector<float> alphas;
    std::vector<int> slots;
    // When set, these replace a stage's normal answer. The encoder and decoder record their call
    // before looking here, so a replaced answer is still counted.
    std::function<Features()> encoderOutputs;
    std::function<Features()> alphaOutputs;
    std::function<Features()> decoderOutputs;
    // One entry per run of the encoder or decoder, so an empty list shows that the stage was
    // skipped.
    std::vector<std::int64_t> buckets;
    std::vector<std::int64_t> tokenCounts;

    // The lambdas capture `this` and read the fields at prediction time, so the script must stay
    // at its address until the last prediction.
    ParaformerModels models() {
        auto preprocessor = FixtureModel("ParaformerPreprocessor").scripted([this](const Features&, platform::coreml::MLState*) {
            // The audio plays no part in the frame count, which lets 160 samples stand for 600
            // feature frames.
            return Features{{"features", zeros({1, frames, 560})}};
        });
        auto encoder = FixtureModel("ParaformerEncoder")
                           .rangedInput("speech", Type::float32, {1, 128, 560}, {{1, 1}, {128, 1800}, {560, 560}})
                           .scripted([this](const Features& inputs, platform::coreml::MLState*) {
                               const auto bucket = inputs.at("speech").multiArrayValue()->shape()[1];
                               buckets.push_back(bucket);
                               if (encoderOutputs) return encoderOutputs();
                               return Features{{"enc_out", zeros({1, bucket, 512})}};
                           });
        auto cif = FixtureModel("ParaformerCifAlphas")
                       .rangedInput("enc_out", Type::float32, {1, 128, 512}, {{1, 1}, {1, 1800}, {512, 512}})
                       .scripted([this](const Features& inputs, platform::coreml::MLState*) {
                           if (alphaOutputs) return alphaOutputs();
                           const auto bucket = inputs.at("enc_out").multiArrayValue()->shape()[1];
                           auto weights = zeros({1, bucket});
                           // The weights span the whole bucket rather than the script's frames.
                           // The bound on i keeps a list longer than the bucket from being written
                           // past the array.
                           for (std::size_t i = 0; i < alphas.size() && static_cast<std::int64_t>(i) < bucket; ++i) {
                               weights->set(static_cast<std::int64_t>(i), alphas[i]);
                           }
                           return Features{{"alphas", weights}};
                       });
        auto decoder = FixtureModel("ParaformerDecoder")
                           .input("tn", Type::int32, {1})
                           .scripted([this](const Features& inputs, platform::coreml::MLState*) {
                               tokenCounts.push_back(static_cast<std::int64_t>(inputs.at("tn").multiArrayValue()->get(0)));
                               if (decoderOutputs) return decoderOutputs();
                               auto logits = zeros({1, 128, 16});
                               // Slots beyond the list keep all-zero rows, so no entry stands out
                               // in them. The list may hold at most 128 slots, the size of the
                               // array.
                               for (std::size_t j = 0; j < slots.size(); ++j) logits->set({0, static_cast<std::int64_t>(j), slots[j]}, 1);
                               return Features{{"logits", logits}};
                           });
        // The decoder's rows have 16 entries but the ids stop at 10, which leaves 15 free to serve
        // as an unknown id.
        CtcVocabulary vocabulary{{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, "▁"},     {4, "ab@@"}, {5, "▁cd@@"},
                                 {6, "ef"},      {7, "x@@"}, {8, "▁你"},   {9, "好\u3000"}, {10, ""}};
        return {std::move(preprocessor), std::move(encoder), std::move(cif), std::move(decoder), std::move(vocabulary)};
    }
};

std::string processingFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        // Checked here so that callers need to compare only the message. Exceptions of other types
        // pass through and fail the test.
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

// Tokens two frames apart, quiet at both ends.
CodedSpeech plantedSpeech(int frames, int firstId) {
    CodedSpeech speech;
    speech.quiet(2);
    // A token and its two quiet frames take three, so tokens start at frames 2, 5, 8 and so on.
    // One starts only while six frames are left, so the closing quiet() still gets at least three.
    for (int id = firstId; speech.frameCount() + 6 <= frames; ++id) speech.token(id).quiet(2);
    return speech.quiet(frames - speech.frameCount());
}

TEST(ParaformerManager, CodedSpeechComesBackWithEachTokenOnItsOwnBurst) {
    const testsupport::TemporaryDirectory folder;
    struct Case {
        const char* name;
        CodedParaformer coded;
    };
    const Case cases[] = {
        {"single weights, float32 rows", CodedParaformer()},
        {"split weights, float16 rows", CodedParaformer().splitWeights().encoderOutputType(Type::float16)},
    };
    // 20 s: 334 feature frames, 83 tokens.
    const auto speech = plantedSpeech(250, 100);
    for (const auto& c : cases) {
        const ParaformerManager manager(c.coded.load(folder / c.name));
        std::string text;
        for (const int id : speech.ids()) text += c.coded.piece(id);
        EXPECT_EQ(manager.transcribe(speech.samples()), text) << c.name;

        const auto segments = manager.transcribeWithTimestamps(speech.samples());
        // Ends the test on a mismatch, because the loop below indexes planted() by segment number.
        ASSERT_EQ(segments.size(), speech.planted().size()) << c.name;
        for (std::size_t k = 0; k < segments.size(); ++k) {
            const auto& token = speech.planted()[k];
            EXPECT_EQ(segments[k].text, c.coded.piece(token.id)) << c.name << " " << k;
            // The burst sounds from 0.08 f s for 80 ms; the envelope is smoothed over three 10 ms frames.
            EXPECT_GE(segments[k].startTime, token.frame * 0.08 - 0.0201) << c.name << " " << k;
            // Smoothing also raises the first frame after the burst, and a span ends where its
            // last raised frame starts, which is 80 ms after the burst began. The remaining 0.1 ms
            // allows for rounding.
            EXPECT_LE(segments[k].endTime, token.frame * 0.08 + 0.0801) << c.name << " " << k;
            // Without a least length, a sliver anywhere inside the burst would satisfy both bounds
            // above.
            EXPECT_GT(segments[k].endTime, segments[k].startTime + 0.05) << c.name << " " << k;
        }
    }

    const CodedParaformer coded;
    const ParaformerManager manager(coded.load(folder / "file"));
    const auto file = folder / "speech.wav";
    const auto short_ = plantedSpeech(40, 300);
    // Written as mono at 16 kHz in float samples, so the overload that takes a path must arrive at
    // the text planted in the samples.
    testsupport::writeAudioFile(file, short_.samples(), 1, 16000, testsupport::AudioFileType::wavFloat);
    std::string text;
    for (const int id : short_.ids()) text += coded.piece(id);
    EXPECT_EQ(manager.transcribe(file), text);
    EXPECT_EQ(manager.transcribeWithTimestamps(file).size(), short_.ids().size());
}

TEST(ParaformerManager, CutsInputBeyond512FramesWithAWarning) {
    auto log = std::make_shared<platform::log::MemoryLogSink>();
    // The sink is shared by the whole process, so the previous one is put back at the end. The
    // checks in between are EXPECTs, which do not leave the test early when they fail.
    const auto previous = platform::log::setSink(log);
    // 600 frames are cut before the bucket is picked; uncut they would need 1024. With 0 frames
    // the encoder still runs in the smallest bucket, but the scripted weight lies outside the
    // valid frames, so no token fires and the text is empty.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{600, 512}, {512, 512}, {129, 256}, {0, 128}};
    for (const auto& [frames, bucket] : cases) {
        ScriptedParaformer script;
        script.frames = frames;
        script.alphas = {1.0f};
        script.slots = {8};
        const ParaformerManager manager(script.models());
        EXPECT_EQ(manager.transcribe(std::vector<float>(160)), frames == 0 ? "" : "你") << frames;
        EXPECT_EQ(script.buckets, std::vector<std::int64_t>{bucket}) << frames;
    }
    // Four inputs ran but only one message is expected: exactly 512 frames are not cut.
    EXPECT_EQ(log->messagesContaining("audio too long"),
              std::vector<std::string>{"audio too long (600 frames); truncating to 512"});
    platform::log::setSink(previous);
}

TEST(ParaformerManager, TextOfTheTokenSlots) {
    struct Case {
        const char* name;
        std::vector<float> alphas;
        std::vector<int> slots;
        std::string text;
        std::vector<std::int64_t> tokenCounts;
    };
    // Two weights of 0.2 and the 0.45 tail reach only 0.85, so nothing fires and the decoder is
    // skipped. Trimming touches the ends alone: the U+3000 between the two words stays. The "@@"
    // marks remain in this text, whereas transcribeWithTimestamps joins such pieces.
    const Case cases[] = {
        {"special and unknown ids give nothing", {1, 1, 1, 1, 1}, {0, 1, 2, 8, 15}, "你", {5}},
        {"joined, marks become spaces, U+3000 trimmed", {1, 1, 1}, {8, 9, 8}, "你好\u3000 你", {3}},
        {"continuation marks stay", {1, 1}, {4, 6}, "ab@@ef", {2}},
        {"no token fires: no decoder run", {0.2f, 0.2f}, {8}, "", {}},
        {"200 embeddings are cut to 128 slots", std::vector<float>(200, 1.0f), std::vector<int>(128, 8), "", {128}},
    };
    for (const auto& c : cases) {
        ScriptedParaformer script;
        // Makes as many frames valid as there are weights, so that none of them is cut off as
        // padding.
        script.frames = static_cast<std::int64_t>(c.alphas.size());
        script.alphas = c.alphas;
        script.slots = c.slots;
        const ParaformerManager manager(script.models());
        const auto text = manager.transcribe(std::vector<float>(160));
        if (c.tokenCounts == std::vector<std::int64_t>{128}) {
            // Each token gives a space and three UTF-8 bytes, so 128 tokens make 512 bytes, and
            // 511 after the trim.
            EXPECT_EQ(text.size(), 128 * std::string(" 你").size() - 1) << c.name;  // the first space is trimmed
        } else {
            EXPECT_EQ(text, c.text) << c.name;
        }
        EXPECT_EQ(script.tokenCounts, c.tokenCounts) << c.name;
    }
}

TEST(ParaformerManager, RefusesOutputsItCannotRead) {
    struct Case {
        const char* name;
        std::function<void(ScriptedParaformer&)> setUp;
        std::string message;
    };
    // Builds a replacement answer that returns the same array under the given name whatever the
    // stage is fed.
    const auto output = [](std::string name, ArrayPointer array) {
        return [name, array] { return Features{{name, array}}; };
    };
    const auto none = [] { return Features{}; };
    // Ten frames and two firing weights set the limits "10 or more" and "2 or more" in the
    // messages, and 5 rows, 9 weights and 1 slot fall short of them. Rows are held against the
    // valid frames, not against the bucket of 128.
    const Case cases[] = {
        {"no enc_out", [&](auto& s) { s.encoderOutputs = none; }, "Paraformer encoder produced no `enc_out`"},
        {"no alphas", [&](auto& s) { s.alphaOutputs = none; }, "Paraformer CifAlphas produced no `alphas`"},
        {"no logits", [&](auto& s) { s.decoderOutputs = none; }, "Paraformer decoder produced no `logits`"},
        {"rows of 256", [&](auto& s) { s.encoderOutputs = output("enc_out", zeros({1, 128, 256})); },
         "Paraformer encoder produced `enc_out` of shape [1, 128, 256] in float32; expected [1, 10 or more, 512] of "
         "float32 or float16"},
        {"fewer rows than frames", [&](auto& s) { s.encoderOutputs = output("enc_out", zeros({1, 5, 512})); },
         "Paraformer encoder produced `enc_out` of shape [1, 5, 512] in float32; expected [1, 10 or more, 512] of "
         "float32 or float16"},
        {"double rows", [&](auto& s) { s.encoderOutputs = output("enc_out", zeros({1, 128, 512}, Type::float64)); },
         "Paraformer encoder produced `enc_out` of shape [1, 128, 512] in float64; expected [1, 10 or more, 512] of "
         "float32 or float16"},
        {"fewer weights than frames", [&](auto& s) { s.alphaOutputs = output("alphas", zeros({1, 9})); },
         "Paraformer CifAlphas produced `alphas` of shape [1, 9] in float32; expected [1, 10 or more]"},
        {"fewer slots than tokens", [&](auto& s) { s.decoderOutputs = output("logits", zeros({1, 1, 16})); },
         "Paraformer decoder produced `logits` of shape [1, 1, 16] in float32; expected [1, 2 or more, vocabulary] of "
         "float32 or float16 in whole rows"},
    };
    for (const auto& c : cases) {
        ScriptedParaformer script;
        script.alphas = {1, 1};
        script.slots = {8, 8};
        c.setUp(script);
        const ParaformerManager manager(script.models());
        EXPECT_EQ(processingFailure([&] { manager.transcribe(std::vector<float>(160)); }), c.message) << c.name;
    }

    ScriptedParaformer narrow;
    auto models = narrow.models();
    // The script's own preprocessor has a fixed width of 560, so it is swapped after the set is
    // built. The other models still point to `narrow`, which stays alive beside the manager.
    models.preprocessor = FixtureModel("ParaformerPreprocessor").scripted([](const Features&, platform::coreml::MLState*) {
        return Features{{"features", zeros({1, 10, 80})}};
    });
    const ParaformerManager manager(std::move(models));
    EXPECT_EQ(processingFailure([&] { manager.transcribe(std::vector<float>(160)); }),
              "Paraformer preprocessor produced `features` of shape [1, 10, 80] in float32; expected [1, frames, 560]");
}

TEST(ParaformerTimestamps, FirePositionsEnvelopeSmoothingAndPercentiles) {
    // 0.6 + 0.6 passes the threshold at index 1 and leaves about 0.2. The third weight brings that
    // to 0.8, which stays unfired because no tail is added here, unlike in
    // integrateAndFireWithFireFrames.
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices(std::vector<float>{0.6f, 0.6f, 0.6f}, 0.9999f), std::vector<int>{1});
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.45f}, 0.9999f),
              (std::vector<int>{1, 3, 5}));
    // A frame of 0.01 s is 160 samples. Input of exactly that length gives no envelope at all,
    // while 330 samples give two frames and the 10 left over are dropped.
    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 0.5f), 16000, 0.01).empty());
    EXPECT_EQ(ParaformerManager::energyEnvelope(std::vector<float>(330, 0.5f), 16000, 0.01), (std::vector<float>{0.5f, 0.5f}));
    // The ends average only the neighbours they have: (1 + 2) / 2 = 1.5 and (3 + 4) / 2 = 3.5.
    // Three values under a window of three come back unchanged, as the next check shows.
    EXPECT_EQ(ParaformerManager::smooth({1, 2, 3, 4}, 3), (std::vector<float>{1.5f, 2, 3, 3.5f}));
    EXPECT_EQ(ParaformerManager::smooth({1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 3}, 0.5f), 3.0f);
    // The result is one of the input values; interpolating between ranks would give 1.4 here.
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 3}, 0.1f), 1.0f);
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5f), 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN has no place in the order of numbers and would upset a plain sort, yet the lowest rank
    // must still be 1.
    EXPECT_EQ(ParaformerManager::percentile({nan, 2, nan, 1}, 0.0f), 1.0f);
}

// The weights, three steps of 0.02 s each, fire once per token and once more after rescaling; with
// no envelope (160 samples) or no raised run in it (silence), each span falls back to run from the
// cursor for the gap to the next fire (at least 0.1 s), the last for twice the median gap (at least
// 0.4 s), within the input.
TEST(ParaformerTimestamps, SpansFromRescaledFiresAndTheirFallback) {
    struct Case {
        const char* name;
        std::vector<float> alphas;
        std::size_t samples;
        Segments segments;
    };
    // In the first case six steps of 0.5 and the 0.45 tail sum to 3.45; scaled by 2 / 3.45 a step
    // adds 0.29, so the sum passes one at step 3. The last span takes the 0.4 s minimum in the
    // second case, as twice 0.12 s is less, and 2 × 0.26 = 0.52 s in the third.
    const Case cases[] = {
        // Rescaled by 2 / 3.45: fires at steps 3 and 6, so 0.06 s, past the 0.01 s input.
        {"one token, no envelope", {0.5f, 0.5f}, 160, {{0.0, 0.01, "你"}}},
        // Rescaled by 3 / 6.6: fires at steps 4, 10 and 15.
        {"two tokens 0.12 s apart", {0.2f, 0.85f, 0.3f, 0.2f, 0.5f}, 16000, {{0.0, 0.12, "你"}, {0.12, 0.52, "你"}}},
        // Fires at steps 2, 15 and 18.
        {"two tokens 0.26 s apart", {0.9f, 0.15f, 0.05f, 0.05f, 0.05f, 0.85f}, 16000, {{0.0, 0.26, "你"}, {0.26, 0.78, "你"}}},
    };
    for (const auto& c : cases) {
        ScriptedParaformer script;
        script.frames = static_cast<std::int64_t>(c.alphas.size());
        script.alphas = c.alphas;
        script.slots = {8, 8};
        const ParaformerManager manager(script.models());
        const auto segments = manager.transcribeWithTimestamps(std::vector<float>(c.samples));
        ASSERT_EQ(segments.size(), c.segments.size()) << c.name;
        for (std::size_t k = 0; k < segments.size(); ++k) {
            EXPECT_EQ(segments[k].text, c.segments[k].text) << c.name << " " << k;
            EXPECT_NEAR(segments[k].startTime, c.segments[k].startTime, 1e-6) << c.name << " " << k;
            EXPECT_NEAR(segments[k].endTime, c.segments[k].endTime, 1e-6) << c.name << " " << k;
        }
    }
}

// Bursts over a steady background: a span snaps to the run of three or more raised envelope
// frames nearest its fire time, within reach of the cursor; the smoothing widens each run by a
// frame on both sides.
TEST(ParaformerTimestamps, SpansSnapToBurstsAndJoinContinuations) {
    struct Burst {
        // Times are in seconds and fall on multiples of 10 ms, so a burst fills whole envelope
        // frames.
        double from;
        double to;
        float level;
    };
    struct Case {
        const char* name;
        std::vector<float> alphas;  // one per 0.06 s encoder frame
        std::vector<int> slots;
        float background;
        std::vector<Burst> bursts;
        // A snapped span runs from the start of the first raised frame to the start of the last
        // one. A burst from 0.02 to 0.07 s raises smoothed frames 1 to 7, hence 0.01 to 0.07 s.
        Segments segments;
    };
    // In the first case twelve steps of 1 and the 0.45 tail sum to 12.45. Scaled by 4 / 12.45 for
    // the three scripted tokens, a step adds 0.321, so three steps reach 0.964 and the sum passes
    // one at step 6, which is 0.12 s. In the last case the frames beside the 0.045 burst smooth to
    // (0.01 + 0.01 + 0.045) / 3 = 0.022, under the threshold, so the run is not widened to three.
    const Case cases[] = {
        // Fires at 0.12, 0.24, 0.36 s (and 0.42 s, the end of the last span).
        {"continuations join", {1, 0, 1, 0, 1, 0, 1}, {4, 5, 6}, 0, {{0.10, 0.15, 0.3f}, {0.22, 0.27, 0.3f}, {0.34, 0.39, 0.3f}},
         {{0.09, 0.39, "abcdef"}}},
        // Fires at 0.04 and 0.14 s (and 0.18 s).
        {"a last continuation is cut", {1, 0, 1}, {8, 7}, 0, {{0.02, 0.07, 0.3f}, {0.12, 0.17, 0.3f}},
         {{0.01, 0.07, "你"}, {0.11, 0.17, "x"}}},
        {"a mark-only span emits nothing but uses its time", {1, 0, 1}, {3, 8}, 0, {{0.02, 0.07, 0.3f}, {0.12, 0.17, 0.3f}},
         {{0.11, 0.17, "你"}}},
        // Over a background of 0.01 the threshold is 0.025: two raw frames of 0.045 leave two
        // smoothed frames above it, no run; the span then starts at the cursor and lasts 0.4 s.
        {"two raised frames are no run", {1, 0, 1}, {8, 8}, 0.01f, {{0.02, 0.07, 0.3f}, {0.12, 0.14, 0.045f}},
         {{0.01, 0.07, "你"}, {0.07, 0.47, "你"}}},
    };
    for (const auto& c : cases) {
        // Only the envelope depends on this audio; the weights and slots come from the script. The
        // bursts have to lie within its one second.
        std::vector<float> audio(16000, c.background);
        for (const auto& burst : c.bursts) {
            // Adding 0.5 before the cast rounds to the nearest sample, so a product just under a
            // whole number does not move the burst's edge.
            std::fill(audio.begin() + static_cast<std::ptrdiff_t>(burst.from * 16000 + 0.5),
                      audio.begin() + static_cast<std::ptrdiff_t>(burst.to * 16000 + 0.5), burst.level);
        }
        ScriptedParaformer script;
        script.frames = static_cast<std::int64_t>(c.alphas.size());
        script.alphas = c.alphas;
        script.slots = c.slots;
        const ParaformerManager manager(script.models());
        const auto segments = manager.transcribeWithTimestamps(audio);
        ASSERT_EQ(segments.size(), c.segments.size()) << c.name;
        for (std::size_t k = 0; k < segments.size(); ++k) {
            EXPECT_EQ(segments[k].text, c.segments[k].text) << c.name << " " << k;
            EXPECT_NEAR(segments[k].startTime, c.segments[k].startTime, 1e-9) << c.name << " " << k;
            EXPECT_NEAR(segments[k].endTime, c.segments[k].endTime, 1e-9) << c.name << " " << k;
        }
    }
}

}  // namespace
}  // namespace sonavox
