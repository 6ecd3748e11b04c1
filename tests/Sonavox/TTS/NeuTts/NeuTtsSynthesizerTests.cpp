/*
 * Tests speech synthesis at three levels: the top-k sampler alone, whole runs on coded models
 * whose audio reveals the codes generated, and runs on scripted models with deliberately unfit
 * outputs. Text and a speaker reference form a prompt; prefill gives the first logits and the
 * caches that seed the decoder's state, decode steps give the further tokens, and the codec turns
 * speech codes into samples. The coded models are loaded once per test and shared by its calls.
 * The scripted fixture copies that set and replaces prefill, decode and codec, so the prompt is
 * still built from the coded repository.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/CodedNeuTts.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedneutts;
namespace fs = std::filesystem;
using Codes = std::vector<std::int64_t>;
using platform::coreml::MLMultiArray;
using DataType = platform::coreml::MLMultiArrayDataType;
using Features = testsupport::FixtureModel::Features;
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// ---- sampling

std::int64_t sampled(const std::vector<float>& logits, std::int64_t k, float temperature = 1.0F, std::optional<std::int64_t> excluding = {},
                     std::uint64_t seed = 5) {
    // A fresh generator per call makes the result depend on the arguments alone, so calls with the
    // same seed see the same draw.
    SplitMix64 rng(seed);
    return NeuTtsSynthesizer::sampleTopK(logits, k, temperature, excluding, rng);
}

// The uniform draw the sampler makes from a generator of this seed.
float firstUniform(std::uint64_t seed) {
    // Starts from the seed given to the sampler, so its first number is the one the sampler uses.
    // Rounding to float matters at a boundary: a double just above 0.25 can become 0.25 and change
    // the expected slot.
    SplitMix64 twin(seed);
    return static_cast<float>(twin.nextDouble());
}

TEST(NeuTtsSampling, DrawsOnceByTheSoftmaxOfTheTopKInSlotOrder) {
    // The kept logits 0 and ln 3 have weights e^0 = 1 and 3, so a draw up to 0.25 takes index 0
    // and a larger one index 1. The logit -5 falls outside the top 2 and must not shift these
    // shares.
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        // Weights 1/4 and 3/4 in slot order.
        EXPECT_EQ(sampled({0.0F, std::log(3.0F), -5.0F}, 2, 1.0F, {}, seed), firstUniform(seed) <= 0.25F ? 0 : 1) << seed;
        // Equal logits: the slots take the first k indices not excluded, and slot floor(u k) is drawn.
        const std::int64_t slotTokens[] = {0, 2, 3, 4};
        // With index 1 excluded, a draw of 0.6 gives floor(0.6 * 4) = 2, which is token 3.
        EXPECT_EQ(sampled(std::vector<float>(10, 1.0F), 4, 1.0F, 1, seed), slotTokens[static_cast<std::size_t>(firstUniform(seed) * 4)]) << seed;
        // Temperature 0 (and below) counts as 1e-6: practically greedy.
        EXPECT_EQ(sampled({0.0F, 0.5F, 0.25F}, 3, 0.0F, {}, seed), 1);
        // Divided by 1e-6, the gap of 0.25 between the two best logits becomes 250000, so the
        // runner-up's weight vanishes and index 1 wins for any draw. Dividing by -2 as it stands
        // would favour the smallest logit instead.
        EXPECT_EQ(sampled({0.0F, 0.5F, 0.25F}, 3, -2.0F, {}, seed), 1);
    }
}

TEST(NeuTtsSampling, TopOneIsTheLowestIndexedMaximumAndStillDraws) {
    // Held here instead of using sampled(), because the generator's state is inspected after the
    // call.
    SplitMix64 rng(9);
    const std::vector<float> logits{1.0F, 3.0F, 2.0F, 3.0F};
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, 1.0F, {}, rng), 1);
    // SplitMix64 adds this constant to its state for each number it produces, so a single
    // increment proves exactly one draw, even though top 1 leaves nothing to choose.
    EXPECT_EQ(rng.state, 9 + 0x9E3779B97F4A7C15ULL);
    // Excluding the first maximum leaves the equal logit at index 3.
    EXPECT_EQ(sampled({1.0F, 3.0F, 2.0F, 3.0F}, 1, 1.0F, 1), 3);
    // A k of zero or less behaves as 1 and does not count as having no candidates.
    EXPECT_EQ(sampled({1.0F, 3.0F, 2.0F, 3.0F}, 0, 1.0F), 1);
    EXPECT_EQ(sampled({1.0F, 3.0F, 2.0F, 3.0F}, -4, 1.0F), 1);
}

TEST(NeuTtsSampling, OnlyCandidatesFillSlotsAndNoneIsAnError) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        // More slots than candidates: only filled slots are drawn, never an empty one.
        EXPECT_EQ(sampled({notANumber, -infinity, 2.0F, notANumber}, 50, 1.0F, {}, seed), 2);
        // Excluding index 0 leaves index 1 as the sole candidate, although its logit is lower and
        // 50 slots were asked for.
        EXPECT_EQ(sampled({7.0F, 2.0F}, 50, 1.0F, 0, seed), 1);
    }
    // Weights that do not sum to a positive number give the first slot without a draw.
    SplitMix64 rng(3);
    // Positive infinity, unlike NaN and -infinity, does take a slot, but no finite sum of weights
    // can include it. Slot 0 holds index 0 here, and the unchanged state shows that the draw was
    // skipped.
    const std::vector<float> unbounded{1.0F, infinity};
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(unbounded, 2, 1.0F, {}, rng), 0);
    EXPECT_EQ(rng.state, 3u);
    // Three ways to have no candidate: no logits at all, only NaN and -infinity, and a single
    // logit that the call below excludes.
    for (const auto& logits : {std::vector<float>{}, {notANumber, -infinity}, {4.0F}}) {
        try {
            sampled(logits, 3, 1.0F, 0);
            // Reached only if sampling returned a token; the size tells which of the three inputs
            // it was.
            ADD_FAILURE() << logits.size();
        } catch (const NeuTtsSynthesizer::SynthesisError& error) {
            EXPECT_STREQ(error.what(), "Model output 'logits' missing or has unexpected type");
        }
    }
}

// ---- synthesis on the coded models

// The codes the coded models make the engine generate with top-k 1 for a prompt of `length` ids
// and stop step `stop`: consecutive codes from the prompt length, then while the end token may
// not be drawn the lowest speech token, until the end token or the context's end.
Codes expectedCodes(std::int64_t length, std::int64_t stop) {
    // For length 19 and stop 5 this gives 19 to 23, then 45 zeros up to the 50th code. For length
    // 18 and stop 60 it gives 18 to 77 with no zeros, as the end token may be drawn by then.
    Codes codes;
    // Prompt and generated tokens share a budget of 2047, so a prompt of 768 ids leaves 1279 and
    // one of 24 leaves 2023.
    for (std::int64_t generated = 0; generated < 2047 - length; ++generated) {
        if (generated < stop) {
            codes.push_back((length + generated) % 65536);
        } else if (generated < 50) {
            codes.push_back(0);
        } else {
            break;
        }
    }
    return codes;
}

// Gives each test a temporary model repository and one loaded set of coded models, which later
// calls within the test reuse.
class NeuTtsSynthesizerTest : public testing::Test {
protected:
    // Writes and loads the repository on the first call only. Later calls return the same set and
    // ignore `samples`, so a test that needs its own speaker references must pass them the first
    // time.
    std::shared_ptr<const NeuTtsModels> models(const std::map<std::string, std::string>& samples = {}) {
        if (!loaded_) {
            coded::writeRepository(folder_ / "neutts-2e", samples);
            loaded_ = std::make_shared<const NeuTtsModels>(NeuTtsModels::load(folder_.path(), {}));
        }
        return loaded_;
    }

    // Builds a new synthesizer for each call, so calls share the loaded models but nothing held by
    // the synthesizer. The default top-k of 1 makes the codes independent of the seed; tests of
    // random drawing pass their own k and temperature.
    static NeuTtsSynthesizer::Result speak(const std::shared_ptr<const NeuTtsModels>& models, std::string_view text,
                                           std::string_view speaker = "emily", std::int64_t topK = 1, float temperature = 1.0F,
                                           std::uint64_t seed = 7) {
        return NeuTtsSynthesizer(models).synthesize(text, speaker, "neutral", temperature, topK, seed);
    }

    testsupport::TemporaryDirectory folder_;
    testsupport::CategoryLog log_;
    // Empty until models() is first called, then kept for the rest of the test.
    std::shared_ptr<const NeuTtsModels> loaded_;
};

TEST_F(NeuTtsSynthesizerTest, SpeaksTheFavouredCodesFromTheSeededStateUntilTheEndToken) {
    // "emily says Hi" after the start marker, the two markers and three codes: 19 ids; stop after 5.
    const auto loaded = models({{"paul", coded::speakerReference({1, 2, 60}, "paul says")}});
    // The 19 ids are the 13 bytes of "emily says Hi", three markers and three codes. The first
    // generated code equals that length, so the audio also proves how long the prompt was.
    const auto result = speak(loaded, "Hi");
    EXPECT_EQ(coded::codesOf(result.samples), expectedCodes(19, 5));
    // The codec yields 480 samples per code.
    EXPECT_EQ(result.samples.size(), 50u * 480);
    EXPECT_EQ(result.codeCount, 50);
    // Counts the end token too, hence one more than the 50 codes.
    EXPECT_EQ(result.generatedTokenCount, 51);
    // From the 51st token on the end token competes.
    const auto paul = speak(loaded, "Hi", "paul");
    // Here "paul says Hi" has 12 bytes, so the prompt is 18 ids. The last code of the reference,
    // 60, is the stop step, which lies past the 50 tokens during which the end token is barred: 60
    // codes and the end token make 61.
    EXPECT_EQ(coded::codesOf(paul.samples), expectedCodes(18, 60));
    EXPECT_EQ(paul.generatedTokenCount, 61);
    // Temperature 0 over 50 slots is as greedy.
    EXPECT_EQ(speak(loaded, "Hi", "paul", 50, 0.0F).samples, paul.samples);
}

TEST_F(NeuTtsSynthesizerTest, GenerationStopsAtTheContextsEndAndTheCodecTakesAtMost2000Codes) {
    // A full 768-id prompt ("x" and the space, three markers, 763 codes) leaves room for 1279 tokens.
    Codes long_(763, 3);
    // The last reference code sets the stop step, and 4000 lies beyond any room the context
    // leaves, so the context's end is what stops generation.
    long_.back() = 4000;
    // A 24-id prompt leaves room for 2023.
    const auto loaded = models({{"sophie", coded::speakerReference(long_, "x")}, {"steven", coded::speakerReference({4000}, "steven says")}});
    const auto full = speak(loaded, "", "sophie");
    // 2047 - 768 = 1279, and no end token is among them.
    EXPECT_EQ(full.generatedTokenCount, 1279);
    EXPECT_EQ(coded::codesOf(full.samples), expectedCodes(768, 4000));
    const auto longest = speak(loaded, "Hi there", "steven");
    EXPECT_EQ(longest.generatedTokenCount, 2023);
    // All 2023 codes are counted, although the codec receives just the first 2000 of them.
    EXPECT_EQ(longest.codeCount, 2023);
    auto capped = expectedCodes(24, 4000);
    // Keeps codes 24 to 2023, the first 2000 of the 2023 generated.
    capped.resize(2000);
    EXPECT_EQ(coded::codesOf(longest.samples), capped);
}

TEST_F(NeuTtsSynthesizerTest, EqualSeedsDrawEqualSpeech) {
    const auto loaded = models();
    // A temperature of 1000 makes the 50 slots nearly equally likely, so the seed decides the
    // codes. With the default top-k of 1 the last comparison could not tell two seeds apart.
    const auto first = speak(loaded, "Hi", "emily", 50, 1000.0F, 11);
    EXPECT_EQ(speak(loaded, "Hi", "emily", 50, 1000.0F, 11).samples, first.samples);
    EXPECT_NE(speak(loaded, "Hi", "emily", 50, 1000.0F, 12).samples, first.samples);
}

TEST_F(NeuTtsSynthesizerTest, TheSpeakerIsCheckedBeforeItsReferenceIsRead) {
    const auto loaded = models();
    // The files change after the models were loaded, so the errors below show that a reference is
    // read when speech is requested, not at load time.
    fs::remove(folder_ / "neutts-2e/samples/emily.json");
    std::ofstream(folder_ / "neutts-2e/samples/paul.json") << R"({"codes": [1, 70000], "text": "x"})";
    try {
        // Speaker names are case-sensitive. The unknown name is reported before the damaged files
        // can cause an error of their own.
        speak(loaded, "Hi", "Emily");
        FAIL();
    } catch (const NeuTtsPrompt::PromptError& error) {
        EXPECT_EQ(error.errorCase(), NeuTtsPrompt::PromptError::Case::unknownSpeaker);
        EXPECT_STREQ(error.what(), "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
    }
    // The removed file surfaces as a file error, the code 70000 as a decoding error; neither is
    // turned into a PromptError.
    EXPECT_THROW(speak(loaded, "Hi", "emily"), platform::foundation::CocoaError);
    EXPECT_THROW(speak(loaded, "Hi", "paul"), platform::foundation::DecodingError);
}

// ---- faults of the models' outputs, on scripted stand-ins

// Logits of the coded vocabulary favouring `token`.
std::shared_ptr<MLMultiArray> favouring(std::int64_t token, DataType dataType = DataType::float32) {
    auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, coded::vocabularySize}, DataType::float32);
    // Closes the ids below the speech range before the favoured one is set. In the reverse order
    // the fill would wipe out a favoured token that lies in that range.
    std::fill_n(logits->data<float>(), coded::speechZero, -infinity);
    logits->data<float>()[token] = 10.0F;
    if (dataType == DataType::float32) return logits;
    // Values are written as float32 and then converted, so the other element types carry the same
    // logits.
    auto converted = std::make_shared<MLMultiArray>(logits->shape(), dataType);
    converted->copyElements(*logits);
    return converted;
}

// The caches with layer l's block starting l + 1 (negated in "kv_v").
std::shared_ptr<MLMultiArray> cache(bool values, std::int64_t layerElements = coded::layerElements, DataType dataType = DataType::float32) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{28, layerElements}, dataType);
    for (std::int64_t layer = 0; layer < 28; ++layer) array->set(layer * layerElements, values ? layer + 1.0 : -(layer + 1.0));
    return array;
}

// Describes one scripted run. The defaults speak the codes 1 to 50 without error, so a test
// overrides just the output it wants to spoil.
struct Script {
    std::function<Features()> prefill = [] { return Features{{"logits_last", favouring(coded::speechZero + 1)}, {"kv_k", cache(true)}, {"kv_v", cache(false)}}; };
    // Answers the step count as code, checks the seeded state, and ends after 50 tokens.
    std::function<Features(platform::coreml::MLState&, std::int64_t step)> decode = [](platform::coreml::MLState& state, std::int64_t step) {
        // Every layer's first element must match what prefill returned. If any differs, the fault
        // token is favoured and the expected codes no longer come out.
        bool seeded = true;
        for (int layer = 0; layer < 28; ++layer) {
            seeded = seeded && state.tensor("kv_k_" + std::to_string(layer))->get(0) == layer + 1.0 &&
                     state.tensor("kv_v_" + std::to_string(layer))->get(0) == -(layer + 1.0);
        }
        // Prefill supplies code 1, so step 0 answers code 2 and step 48 code 50. Step 49 makes the
        // 51st token, the first that may be the end token.
        return Features{{"logits", favouring(!seeded ? coded::faultToken : step < 49 ? coded::speechZero + step + 2 : coded::endToken)}};
    };
    // Returns each code as one sample, so the samples can be compared with the codes directly.
    std::function<Features(const MLMultiArray& codes)> codec = [](const MLMultiArray& codes) {
        auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{codes.count()}, DataType::float32);
        for (std::int64_t i = 0; i < codes.count(); ++i) audio->set(i, codes.get(i));
        return Features{{"audio", audio}};
    };
    // Ordered with "kv_v_27" last, which lets a test drop or shorten that state through the end of
    // the list.
    std::vector<std::string> states = [] {
        std::vector<std::string> names;
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            for (int layer = 0; layer < 28; ++layer) names.push_back(kind + std::to_string(layer));
        }
        return names;
    }();
    // Size of the last listed state alone; the others keep the full layer size.
    std::int64_t lastStateElements = coded::layerElements;
};

class NeuTtsScriptedOutputsTest : public NeuTtsSynthesizerTest {
protected:
    std::shared_ptr<const NeuTtsModels> scripted(const Script& script) {
        // Copies the coded set, so replacing its models leaves the loaded one untouched.
        auto set = *models();
        set.prefill = testsupport::FixtureModel("Prefill")
                          .input("input_ids", DataType::int32, {1, 768})
                          .input("input_len", DataType::int32, {1})
                          .scripted([script](const Features&, platform::coreml::MLState*) { return script.prefill(); });
        testsupport::FixtureModel decode("Decode");
        decode.input("input_id", DataType::int32, {1, 1}).input("cur_len", DataType::int32, {1});
        for (const auto& name : script.states) {
            // Only the last name takes the adjustable size.
            decode.state(name, DataType::float16, {1, name == script.states.back() ? script.lastStateElements : coded::layerElements});
        }
        // The first decode call has a current length of 19, which makes it step 0. Another text or
        // speaker would shift the step count.
        set.decode = decode.scripted([script](const Features& inputs, platform::coreml::MLState* state) {
            // "Hi" from emily: a prompt of 19 ids.
            return script.decode(*state, static_cast<std::int64_t>(inputs.at("cur_len").multiArrayValue()->get(0)) - 19);
        });
        // Accepts from 1 to 2000 codes, the most that synthesis hands to the codec.
        set.codec = testsupport::FixtureModel("Codec").rangedInput("codes", DataType::int32, {1, 1}, {{1, 1}, {1, 2000}}).scripted(
            [script](const Features& inputs, platform::coreml::MLState*) { return script.codec(*inputs.at("codes").multiArrayValue()); });
        return std::make_shared<const NeuTtsModels>(std::move(set));
    }

    // Returns the error's text, or "spoken" if nothing was thrown, so a row whose fault goes
    // unnoticed fails its comparison. Exceptions of other types pass through and fail the test.
    std::string failure(const Script& script) {
        try {
            speak(scripted(script), "Hi");
        } catch (const NeuTtsSynthesizer::SynthesisError& error) {
            return error.what();
        }
        return "spoken";
    }
};

TEST_F(NeuTtsScriptedOutputsTest, ReadsFloat16AndStridedArraysInLogicalOrder) {
    Script script;
    script.prefill = [] {
        // Logits every other element of a wider array; half-precision caches.
        const auto wide = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2 * coded::vocabularySize}, DataType::float32);
        std::fill_n(wide->data<float>(), 2 * coded::speechZero, -infinity);
        // Logical index speechZero + 1 sits at twice that offset in the wide array. A reader that
        // ignored the stride of 2 would find the peak at the wrong token.
        wide->data<float>()[2 * (coded::speechZero + 1)] = 10.0F;
        const auto strided = MLMultiArray::view(wide, 0, {1, coded::vocabularySize}, {2 * coded::vocabularySize, 2});
        return Features{{"logits_last", strided}, {"kv_k", cache(true, coded::layerElements, DataType::float16)},
                        {"kv_v", cache(false, coded::layerElements, DataType::float16)}};
    };
    // Copies the default codec before it is replaced, so the new one can wrap it; calling
    // script.codec from inside would lead back to itself.
    const auto base = script.codec;
    script.codec = [base](const MLMultiArray& codes) {
        auto audio = base(codes).at("audio").multiArrayValue();
        // Half precision holds the integers 1 to 50 exactly, so the samples can be compared for
        // equality.
        auto half = std::make_shared<MLMultiArray>(audio->shape(), DataType::float16);
        half->copyElements(*audio);
        return Features{{"audio", half}};
    };
    const auto result = speak(scripted(script), "Hi");
    Codes expected;
    for (std::int64_t code = 1; code <= 50; ++code) expected.push_back(code);
    EXPECT_EQ(result.samples, std::vector<float>(expected.begin(), expected.end()));
}

TEST_F(NeuTtsScriptedOutputsTest, OutputsThatDoNotFitAreNamed) {
    // Each row spoils one part of a working script and gives the full message expected for it.
    struct Row {
        std::string fault;
        std::function<void(Script&)> apply;
        std::string message;
    };
    // An unfit output is reported by name in this form. For an unsupported element type the name's
    // place is taken by the type's raw value, 65600 for doubles.
    const auto message = [](const std::string& name) { return "Model output '" + name + "' missing or has unexpected type"; };
    const std::vector<Row> rows = {
        {"no kv_v", [](Script& s) { s.prefill = [] { return Features{{"logits_last", favouring(301)}, {"kv_k", cache(true)}}; }; },
         message("logits_last/kv_k/kv_v")},
        {"short kv_k", [](Script& s) { s.prefill = [] { return Features{{"logits_last", favouring(301)}, {"kv_k", cache(true, 63)}, {"kv_v", cache(false)}}; }; },
         message("kv_k")},
        {"kv_v of doubles",
         [](Script& s) { s.prefill = [] { return Features{{"logits_last", favouring(301)}, {"kv_k", cache(true)}, {"kv_v", cache(false, 64, DataType::float64)}}; }; },
         message("kv_v")},
        {"no state kv_v_27", [](Script& s) { s.states.pop_back(); }, message("kv_v_27")},
        {"short state kv_v_27", [](Script& s) { s.lastStateElements = 32; }, message("kv_v_27")},
        {"logits of doubles",
         [](Script& s) { s.prefill = [] { return Features{{"logits_last", favouring(301, DataType::float64)}, {"kv_k", cache(true)}, {"kv_v", cache(false)}}; }; },
         message("unexpected dataType 65600")},
        {"no logits", [](Script& s) { s.decode = [](platform::coreml::MLState&, std::int64_t) { return Features{}; }; }, message("logits")},
        {"no audio", [](Script& s) { s.codec = [](const MLMultiArray&) { return Features{}; }; }, message("audio")},
        {"audio of doubles",
         [](Script& s) {
             s.codec = [](const MLMultiArray& codes) {
                 // The element count is right, so the type is the sole fault.
                 return Features{{"audio", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{codes.count()}, DataType::float64)}};
             };
         },
         message("unexpected dataType 65600")},
        {"no speech",
         [](Script& s) {
             s.prefill = [] { return Features{{"logits_last", favouring(coded::faultToken)}, {"kv_k", cache(true)}, {"kv_v", cache(false)}}; };
             s.decode = [](platform::coreml::MLState&, std::int64_t step) {
                 auto logits = favouring(step < 49 ? coded::faultToken : coded::endToken);
                 // Closes all 65536 speech ids during decoding, so the end token arrives at step
                 // 49 with no speech code collected.
                 std::fill_n(logits->data<float>() + coded::speechZero, 65536, -infinity);
                 return Features{{"logits", logits}};
             };
         },
         "The language model produced no speech tokens"},
    };
    for (const auto& row : rows) {
        // A fresh script per row keeps one fault from carrying over into the next.
        Script script;
        row.apply(script);
        EXPECT_EQ(failure(script), row.message) << row.fault;
    }
}

}  // namespace
}  // namespace sonavox
