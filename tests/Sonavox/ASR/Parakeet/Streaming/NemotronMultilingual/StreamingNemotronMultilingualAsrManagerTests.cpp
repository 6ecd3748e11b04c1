/*
 * Decodes synthetic speech with planted token ids through complete model sets and checks that
 * text, language and timings come back exactly. A test picks a model folder, may wrap single
 * models to record, alter or fail their predictions, loads a manager and feeds samples in various
 * portions. Since the planted ids are known, every decode path, chunk size and array layout can be
 * held to the same answer, and the recorded calls and counters show how much work was done. Tests
 * that change environment settings share a fixture that rereads them afterwards, because some are
 * cached for the process.
 */
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/MultilingualManagerFixtures.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using namespace multilingualtesting;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedSpeech;

// Speech that starts with the German tag, switches tag midway, and plants `words` ids.
CodedSpeech speechOf(int words, int frames) {
    // One frame is 80 ms, and a planted token takes one frame. The tag "de" comes first and "en"
    // follows halfway, so a manager that took the latest tag instead of the first would report the
    // wrong language.
    CodedSpeech speech;
    speech.quiet(2).ordinalToken(CodedNemotronMultilingual::tagDe).quiet(1);
    for (int i = 0; i < words; ++i) {
        // Every fifth word repeats id 17, which checks that equal ids are not merged. The others
        // spread over 100 to 4099: word 1 is 137 and word 6 is 322.
        speech.ordinalToken(i == words / 2 ? CodedNemotronMultilingual::tagEn : (i % 5 == 0 ? 17 : 100 + (37 * i) % 4000));
        speech.quiet(1 + i % 3);
    }
    // Fills up to the wanted length, with at least one quiet frame, so `frames` is a minimum.
    // speechOf(20, 60) needs 63 frames for its words and tags and ends up with 64; the chunk
    // counts in later tests depend on that.
    speech.quiet(std::max(1, frames - speech.frameCount()));
    return speech;
}

// Feeds the speech in portions of bufferSize samples and compares everything the manager reports
// with what was planted. The manager must be loaded and must not have heard other audio since its
// last reset, as the timings are counted from the start of the stream.
void expectTranscript(Manager& manager, const CodedSpeech& speech, std::size_t bufferSize) {
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    const auto samples = speech.samples();
    for (std::size_t start = 0; start < samples.size(); start += bufferSize) {
        // process returns an empty string throughout; text arrives through the partial callback
        // and at the end.
        EXPECT_EQ(manager.process(std::span(samples).subspan(start, std::min(bufferSize, samples.size() - start))), "");
    }
    // Text and timings are taken in one call because finishing empties the stored timings.
    const auto [text, timings] = manager.finishWithTokenTimings();
    const CodedNemotronMultilingual set;
    EXPECT_EQ(text, set.text(speech.ids()));
    EXPECT_EQ(manager.detectedLanguage(), "de");
    std::vector<TokenTiming> expected;
    for (const auto& token : speech.planted()) {
        // Tags set the language but have no timing entry of their own.
        if (token.id == CodedNemotronMultilingual::tagDe || token.id == CodedNemotronMultilingual::tagEn) continue;
        // A token starts at its frame times 0.08 s and lasts one frame: frame 10 gives 0.8 to
        // 0.88. The piece keeps its word marker here, unlike in the joined text.
        expected.push_back({"\u2581w" + std::to_string(token.id), token.id, token.frame * 0.08, token.frame * 0.08 + 0.08, 1.0f});
    }
    EXPECT_EQ(timings, expected);
    ASSERT_FALSE(partials.empty());
    // The last partial must already be the full text, including what the padded rest of the audio
    // added.
    EXPECT_EQ(partials.back(), text);
}

TEST(MultilingualStreams, EveryStepKindAndEncoderModeGivesThePlantedTextLanguageAndTimings) {
    auto& sets = CodedSets::shared();
    const auto speech = speechOf(40, 200);
    struct Case {
        std::string name;
        fs::path directory;
        std::map<std::string, Wrap> wraps;
    };
    // Builds a wrap that gives the named outputs a strided memory layout with the same values.
    // Code that walked the raw memory as if it were contiguous would read wrong numbers. The names
    // are captured by value since the wrap is used after this lambda has returned.
    const auto strided = [](std::set<std::string> names) {
        return [names](std::shared_ptr<const platform::coreml::MLModel> model) {
            return std::shared_ptr<const platform::coreml::MLModel>(testsupport::withStridedOutputs(std::move(model), names));
        };
    };
    const auto plain = sets.plain(1120);
    // Each entry names the model files present, which decides the step the manager uses. The
    // stateful and float16 entries repeat some steps with another encoder cache or element type;
    // the strided ones change only the memory layout.
    std::vector<Case> cases{
        {"split", sets.directory(plain, {"encoder", "decoder", "joint"}), {}},
        {"fused", sets.directory(plain, {"encoder", "decoder_joint", "decoder", "joint"}), {}},
        {"argmax", sets.directory(plain, {"encoder", "decoder_joint_argmax", "decoder_joint"}), {}},
        {"projected", sets.directory(plain, {"encoder", "decoder_joint_noencproj", "decoder_joint_argmax"}), {}},
        {"stateful argmax", sets.directory(plain, {"encoder", "decoder_joint_argmax"}, sets.stateful()), {}},
        {"stateful projected", sets.directory(plain, {"encoder", "decoder_joint_noencproj"}, sets.stateful()), {}},
        {"float16 split", sets.directory(sets.float16(), {"encoder", "decoder", "joint"}), {}},
        {"float16 projected", sets.directory(sets.float16(), {"encoder", "decoder_joint_noencproj"}), {}},
        {"strided split",
         sets.directory(plain, {"encoder", "decoder", "joint"}),
         {{"encoder", strided({"encoded", "encoder_proj"})}, {"joint", strided({"logits"})}, {"decoder", strided({"decoder_out"})}}},
        {"strided projected",
         sets.directory(plain, {"encoder", "decoder_joint_noencproj"}),
         {{"encoder", strided({"encoded", "encoder_proj"})}, {"decoder_joint_noencproj", strided({"logits"})}}},
    };
    for (auto& [name, directory, wraps] : cases) {
        SCOPED_TRACE(name);
        TestedManager manager;
        manager.wraps = wraps;
        manager.loadModels(directory);
        // 320 samples are 20 ms at 16 kHz, so 56 calls are needed before the first chunk of 17920
        // samples is complete. This exercises the buffering between calls.
        expectTranscript(manager, speech, 320);
        // A chunk covers 14 frames. 200 frames make 14 whole chunks, or 196 frames, plus one
        // padded chunk for the last 4.
        EXPECT_EQ(manager.lastDecodeStats().processedChunks, 200 / 14 + 1);
    }
}

TEST(MultilingualStreams, ASetOfPackagesIsCompiledAtLoadAndDecodes) {
    testsupport::TemporaryDirectory folder;
    // The second argument of write asks for packages in place of compiled models, so loadModels
    // has to compile them first. The check for encoder.mlpackage makes sure the test does not
    // quietly start from compiled files.
    CodedNemotronMultilingual(560).steps({Step::fused}).batchedJoint(4).write(folder.path(), true);
    ASSERT_TRUE(fs::exists(folder.path() / "encoder.mlpackage"));
    TestedManager manager;
    manager.loadModels(folder.path());
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 4);
    // 8960 samples are exactly one 560 ms chunk, so each full portion completes one.
    expectTranscript(manager, speechOf(6, 30), 8960);
}

TEST(MultilingualStreams, TwoMinutesAt560AndAt1120Milliseconds) {
    auto& sets = CodedSets::shared();
    // 1500 frames of 80 ms make 120 seconds.
    const auto speech = speechOf(400, 1500);
    for (const int chunkMs : {560, 1120}) {
        SCOPED_TRACE(chunkMs);
        TestedManager manager;
        manager.loadModels(sets.directory(sets.plain(chunkMs), {"encoder", "decoder", "joint"}));
        // One second per call is a multiple of neither chunk size, so chunk borders fall at
        // changing places inside the portions.
        expectTranscript(manager, speech, 16000);
        // Rounds up, since the padded rest counts as a chunk: at 560 ms 1500 frames in groups of 7
        // give 215, at 1120 ms in groups of 14 they give 108.
        EXPECT_EQ(manager.lastDecodeStats().processedChunks, (1500 + chunkMs / 80 - 1) / (chunkMs / 80));
    }
}


// Fills an array from a function of the flat index, with the last dimension running fastest.
// Callers recover their coordinates from it by division and remainder, for example i / 5 and i % 5
// for rows of five.
std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type,
                                     const std::function<double(std::int64_t)>& value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    for (std::int64_t i = 0; i < array->count(); ++i) array->set(i, value(i));
    return array;
}

TEST(MultilingualStepArrays, MelCacheGoesInFrontAndTheLastFramesAreKept) {
    // Bin f, frame j holds f * 1000 + j.
    const auto mel = [](std::int64_t frames) {
        // The value also has 1 added, so bin 0, frame 0 holds 1 and no mel value equals the zero
        // used for padding. For 112 frames, bin 2 and frame 103 give 2 * 1000 + 103 + 1 = 2104.
        return filled({1, 4, frames}, MLMultiArrayDataType::float32, [frames](std::int64_t i) {
            return static_cast<double>(i / frames * 1000 + i % frames + 1);
        });
    };
    const auto column = [](const MLMultiArray& array, std::int64_t f, std::int64_t j) { return array.get({0, f, j}); };
    const auto chunk = mel(112);
    const auto cache = Manager::extractMelCachePure(*chunk, 4, 9);
    ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 4, 9}));
    EXPECT_EQ(column(*cache, 2, 0), 2104);  // frames 103 to 111
    EXPECT_EQ(column(*cache, 2, 8), 2112);
    struct Case {
        std::string name;
        std::shared_ptr<MLMultiArray> cache;
        std::int64_t frames;
        std::int64_t cached;
    };
    // A mel shorter than the requested 9 frames gives a cache of just the 4 it has, not a padded
    // one.
    const auto narrow = Manager::extractMelCachePure(*mel(4), 4, 9);
    ASSERT_EQ(narrow->shape()[2], 4);
    for (const auto& [name, cached, frames, cacheWidth] : std::vector<Case>{
             {"no cache", nullptr, 112, 0},
             {"five frames", filled({1, 4, 5}, MLMultiArrayDataType::float32, [](std::int64_t) { return -1.0; }), 112, 5},
             {"cache of a 4-frame mel", narrow, 112, 4},
             {"long chunk", nullptr, 130, 0}}) {
        SCOPED_TRACE(name);
        // The result is 121 wide for any chunk length: 9 columns for the cache and 112 for the
        // chunk.
        const auto input = Manager::prependMelCachePure(cached.get(), *mel(frames), 121, 4, 9);
        ASSERT_EQ(input->shape(), (std::vector<std::int64_t>{1, 4, 121}));
        for (std::int64_t f = 0; f < 4; ++f) {
            for (std::int64_t j = 0; j < 9; ++j) {
                // A cache narrower than 9 columns starts at column 0 and the gap after it is zero.
                // With 4 cached frames, columns 0 to 3 are cached and 4 to 8 are zero.
                EXPECT_EQ(column(*input, f, j), j < cacheWidth ? cached->get({0, f, j}) : 0.0) << f << " " << j;
            }
            // The chunk starts at column 9 whatever the cache width, so column 9 holds frame 0,
            // value f * 1000 + 1. Of the 130-frame chunk only the first 112 frames fit and the
            // rest is cut off; column 120 still holds frame 111.
            for (std::int64_t j = 9; j < 121; ++j) ASSERT_EQ(column(*input, f, j), f * 1000 + j - 8);
        }
    }
}

TEST(MultilingualStepArrays, StepsReadTheirAxisThroughAnyTypeAndLayout) {
    // "encoded" [1, 3, 5] in float16 and column-major float32; the projection [1, 5, 4].
    const auto value = [](std::int64_t a, std::int64_t b) { return static_cast<double>(a * 10 + b); };
    // The tens digit is the channel and the units digit the frame, so a mix-up of the two axes
    // shows directly in the numbers.
    const auto encoded16 = filled({1, 3, 5}, MLMultiArrayDataType::float16, [&](std::int64_t i) { return value(i / 5, i % 5); });
    std::vector<float> storage(15);
    // The strides {15, 1, 3} put channel a, frame b at offset a + 3 * b, so neighbours in memory
    // are channels and not frames. copyElements fills it by coordinates, which makes it logically
    // equal to the float16 array.
    MLMultiArray encodedStrided(storage.data(), {1, 3, 5}, MLMultiArrayDataType::float32, {15, 1, 3});
    encodedStrided.copyElements(*encoded16);
    for (const auto* encoded : {encoded16.get(), &encodedStrided}) {
        MLMultiArray buffer({1, 3, 1}, MLMultiArrayDataType::float32);
        Manager::fillEncoderStep(buffer, *encoded, 4);
        // Frame 4 across the three channels: 4, 14, 24.
        EXPECT_EQ(buffer.floats(), (std::vector<float>{4, 14, 24}));
        EXPECT_EQ(Manager::extractEncoderStep(*encoded, 1)->floats(), (std::vector<float>{1, 11, 21}));
        MLMultiArray small({1, 2, 1}, MLMultiArrayDataType::float32);
        // A buffer with room for two of three channels is refused instead of being filled in part.
        EXPECT_THROW(Manager::fillEncoderStep(small, *encoded, 0), ASRError);
        // Frames run from 0 to 4, so 5 is the first index out of range.
        EXPECT_THROW(Manager::extractEncoderStep(*encoded, 5), ASRError);
    }
    // The projection has its axes the other way round, frames before width, so step 4 is the
    // contiguous row 40 to 43.
    const auto projection = filled({1, 5, 4}, MLMultiArrayDataType::float16, [&](std::int64_t i) { return value(i / 4, i % 4); });
    MLMultiArray projected({1, 1, 4}, MLMultiArrayDataType::float32);
    Manager::fillEncoderProjStep(projected, *projection, 4);
    EXPECT_EQ(projected.floats(), (std::vector<float>{40, 41, 42, 43}));
    EXPECT_EQ(Manager::extractEncoderProjStep(*projection, 0)->floats(), (std::vector<float>{0, 1, 2, 3}));
    const auto decoderOut = filled({1, 3, 2}, MLMultiArrayDataType::float32, [&](std::int64_t i) { return value(i / 2, i % 2); });
    // Of the two time steps only the first is kept, giving 0, 10, 20; the second would give 1, 11,
    // 21.
    const auto slice = Manager::sliceDecoderOutput(*decoderOut);
    EXPECT_EQ(slice->shape(), (std::vector<std::int64_t>{1, 3, 1}));
    EXPECT_EQ(slice->floats(), (std::vector<float>{0, 10, 20}));
}

// Tests that change settings read once per process; the settings are read again after the
// environment is restored.
class MultilingualEnvironment : public ::testing::Test {
protected:
    // Members are destroyed in reverse order of declaration. reread_ stands before environment_,
    // so the variables are restored first and this destructor then reads the restored values. With
    // the two swapped, the settings of the last test would stay cached for the following ones.
    struct RereadOnExit {
        ~RereadOnExit() { Manager::rereadEnvironmentSettings(); }
    } reread_;
    testsupport::ScopedEnvironment environment_;
};

// Anything that is not a complete number in range falls back to the default instead of being read
// in part. For the threshold, 1 is already out of range and a leading space is refused. A result
// of 0 means no gating, because no level lies below it. For the hangover, "+3" is accepted, while
// 0, negatives and fractions give 2.
TEST_F(MultilingualEnvironment, GateSettingsTakeWholeValuesInRange) {
    for (const auto& [value, expected] : std::vector<std::pair<std::optional<std::string>, float>>{
             {"0.01", 0.01f}, {"1", 0}, {"0", 0}, {"-0.5", 0}, {"loud", 0}, {" 0.01", 0}, {std::nullopt, 0}}) {
        environment_.assign("SONAVOX_VAD_RMS_THRESHOLD", value);
        Manager::rereadEnvironmentSettings();
        EXPECT_EQ(Manager::vadRmsThreshold(), expected) << value.value_or("unset");
    }
    for (const auto& [value, expected] : std::vector<std::pair<std::optional<std::string>, std::int64_t>>{
             {"+3", 3}, {"0", 2}, {"-1", 2}, {"3.5", 2}, {"", 2}, {std::nullopt, 2}}) {
        environment_.assign("SONAVOX_VAD_HANGOVER_CHUNKS", value);
        Manager::rereadEnvironmentSettings();
        EXPECT_EQ(Manager::vadHangoverChunks(), expected) << value.value_or("unset");
    }
    // Read once: a change takes effect only after the hook.
    environment_.set("SONAVOX_VAD_HANGOVER_CHUNKS", "5");
    EXPECT_EQ(Manager::vadHangoverChunks(), 2);
}

// Makes processChunk callable, so a test can hand over single chunks of its choice, even an empty
// one, without the buffering that process does.
class ExposedManager : public TestedManager {
public:
    using Manager::processChunk;
};

// The instance forms take the manager's sizes and the cache its last chunk left: the next chunk's
// encoder input begins with exactly that cache.
TEST_F(MultilingualEnvironment, TheInstanceMelCacheFormsUseTheManagersConfigurationAndCache) {
    auto& sets = CodedSets::shared();
    std::vector<testsupport::Features> encoderCalls;
    ExposedManager manager;
    manager.wraps["encoder"] = recording(encoderCalls);
    manager.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder", "joint"}));
    const auto config = manager.config();
    // Values run from 1 to 997, so no column of the mel can be taken for zero padding.
    const auto mel = filled({1, config.melFeatures, 112}, MLMultiArrayDataType::float32,
                            [](std::int64_t i) { return static_cast<double>(i % 997 + 1); });
    // Before the first chunk there is no cache, so the result must equal the pure form given a
    // null cache.
    EXPECT_EQ(manager.prependMelCache(*mel)->floats(),
              Manager::prependMelCachePure(nullptr, *mel, config.totalMelFrames, config.melFeatures, config.preEncodeCache)->floats());
    EXPECT_EQ(manager.extractMelCache(*mel)->floats(),
              Manager::extractMelCachePure(*mel, config.melFeatures, config.preEncodeCache)->floats());

    std::vector<float> tone(static_cast<std::size_t>(config.chunkSamples()));
    // The phase jumps with i * i, which gives the chunk content all the way to its end, where the
    // cache is cut from.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i * i % 7919));
    bool consumed = false;
    manager.processChunk(tone, std::nullopt, consumed);
    // Taken between the two chunks: the first has left its cache, and the second will replace it.
    // Built any later, the input would begin with the wrong frames.
    const auto input = manager.prependMelCache(*mel);
    // Drops the calls of the warm-up and of the first chunk, so index 0 below is the second
    // chunk's.
    encoderCalls.clear();
    manager.processChunk(tone, std::nullopt, consumed);
    ASSERT_EQ(encoderCalls.size(), 1u);
    const auto fed = encoderCalls[0].at("mel").multiArrayValue();
    ASSERT_EQ(input->shape(), fed->shape());
    bool anyCached = false;
    for (std::int64_t f = 0; f < config.melFeatures; ++f) {
        for (std::int64_t j = 0; j < config.preEncodeCache; ++j) {
            ASSERT_EQ(input->get({0, f, j}), fed->get({0, f, j})) << f << " " << j;
            // Guards against a hollow match: two inputs that both begin with zeros would compare
            // equal as well.
            anyCached = anyCached || input->get({0, f, j}) != 0;
        }
        for (std::int64_t j = config.preEncodeCache; j < config.totalMelFrames; ++j) {
            ASSERT_EQ(input->get({0, f, j}), mel->get({0, f, j - config.preEncodeCache}));
        }
    }
    EXPECT_TRUE(anyCached);
}

TEST_F(MultilingualEnvironment, TheGateSkipsLowChunksAfterTheHangoverAndKeepsTheFrameCount) {
    environment_.set("SONAVOX_VAD_RMS_THRESHOLD", "0.25");
    // The threshold is cached for the process, so the new value counts only after this call.
    Manager::rereadEnvironmentSettings();
    auto& sets = CodedSets::shared();
    std::vector<testsupport::Features> encoderCalls;
    ExposedManager manager;
    manager.wraps["encoder"] = recording(encoderCalls);
    manager.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder", "joint"}));
    // Forgets the warm-up prediction, which would otherwise be counted among the chunks.
    encoderCalls.clear();
    // A constant signal has its own value as RMS, and 0.25 is exact in binary, so the comparison
    // at the threshold involves no rounding.
    const std::vector<float> loud(17920, 0.25f), quiet(17920, 0.0f);
    bool consumed = false;
    // Equal to the threshold is not low; the second low chunk in a row is skipped, and so is an
    // empty one; a loud one ends the run.
    for (const auto* chunk : {&loud, &quiet, &quiet, &quiet, &loud, &quiet}) manager.processChunk(*chunk, std::nullopt, consumed);
    // This is the seventh chunk. The encoder ran for the loud chunk, the quiet one after it, the
    // second loud one and the quiet one after that, which makes 4; the second and third quiet
    // chunks in a row and this empty one make 3 skips.
    manager.processChunk({}, std::nullopt, consumed);
    EXPECT_EQ(encoderCalls.size(), 4u);
    EXPECT_EQ(manager.statistics().chunkCount, 7);
    EXPECT_EQ(manager.statistics().vadSkipCount, 3);
    // Skipped chunks count their frames (the empty one none): after a loud chunk, a low chunk is
    // decoded again and its token, 3 frames in, lies at 7 x 14 + 3.
    manager.processChunk(loud, std::nullopt, consumed);
    CodedSpeech speech;
    speech.quiet(3).ordinalToken(42).quiet(10);
    manager.processChunk(speech.samples(), std::nullopt, consumed);
    ASSERT_EQ(manager.getTokenTimings().size(), 1u);
    // Six full chunks and the loud one just before make 7 x 14 = 98 frames, so the token lies at
    // frame 101, or 8.08 s. If skipped chunks did not advance the count, it would come out
    // earlier.
    EXPECT_DOUBLE_EQ(manager.getTokenTimings()[0].startTime, (7 * 14 + 3) * 0.08);
    EXPECT_EQ(manager.statistics().vadSkipCount, 3);
}

// Drops one required output from each kind of step in turn and expects that step's own message,
// which also proves which step the given files select. The rest checks the limit of tokens per
// frame and whether the token arrays are reused.
TEST_F(MultilingualEnvironment, StepChoiceFailuresAndTheTokenArrays) {
    auto& sets = CodedSets::shared();
    const auto plain = sets.plain(1120);
    const std::vector<float> chunk(17920, 0.0f);
    struct Case {
        std::string name;
        fs::path directory;
        std::map<std::string, Wrap> wraps;
        std::string message;
    };
    // A projected step needs the encoder's projection. When the encoder has none and no other step
    // is present, nothing can decode, which is known only once a chunk is processed and not at
    // load.
    const std::string noPath = "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";
    for (auto& [name, directory, wraps, message] : std::vector<Case>{
             {"projected", sets.directory(plain, {"encoder", "decoder_joint_noencproj"}),
              {{"decoder_joint_noencproj", dropping("c_out")}}, "B3+B1 fused decoder_joint_noencproj failed"},
             {"argmax", sets.directory(plain, {"encoder", "decoder_joint_argmax"}), {{"decoder_joint_argmax", dropping("token_id")}},
              "Triple-fused decoder_joint_argmax failed"},
             {"fused", sets.directory(plain, {"encoder", "decoder_joint"}), {{"decoder_joint", dropping("logits")}},
              "Fused decoder_joint failed"},
             {"decoder", sets.directory(plain, {"encoder", "decoder", "joint"}), {{"decoder", dropping("h_out")}}, "Decoder failed"},
             {"joint", sets.directory(plain, {"encoder", "decoder", "joint"}), {{"joint", dropping("logits")}}, "Joint failed"},
             {"encoder", sets.directory(plain, {"encoder", "decoder", "joint"}), {{"encoder", dropping("encoded")}},
              "Encoder failed to produce output"},
             {"projected step without a projection",
              sets.directory(plain, {"encoder", "decoder_joint_noencproj"}, sets.withoutProjection()), {}, noPath}}) {
        SCOPED_TRACE(name);
        TestedManager manager;
        manager.wraps = wraps;
        // Loading stands outside the try block: the missing output must not make the warm-up fail
        // the load.
        manager.loadModels(directory);
        try {
            manager.process(chunk);
            ADD_FAILURE() << "decoded";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
        }
        // Nothing was consumed: the chunk is still waiting.
        EXPECT_EQ(manager.bufferedSampleCount(), 17920);
    }
    // A lone decoder or joint is no decode path.
    for (const auto& models : std::vector<std::vector<std::string>>{{"encoder", "decoder"}, {"encoder", "joint"}}) {
        TestedManager manager;
        manager.loadModels(sets.directory(plain, models));
        EXPECT_THROW(manager.process(chunk), ASRError);
        // Without a decode path process refuses before it takes in the audio, unlike the failures
        // above, where the chunk is already in the buffer.
        EXPECT_EQ(manager.bufferedSampleCount(), 0);
    }

    // Ten tokens at most per frame, each timed at its frame.
    {
        TestedManager manager;
        manager.wraps["decoder_joint_argmax"] = [](std::shared_ptr<const platform::coreml::MLModel> model) {
            return testsupport::interceptedModel(std::move(model), [](const testsupport::Features& in,
                                                                      const testsupport::Prediction& predict) {
                auto out = predict(in);
                // The step now answers 7 every time and never blank, so only the limit per frame
                // can end its loop.
                out.at("token_id").multiArrayValue()->set(0, 7);
                return out;
            });
        };
        manager.loadModels(sets.directory(plain, {"encoder", "decoder_joint_argmax"}));
        manager.process(chunk);
        const auto timings = manager.getTokenTimings();
        // 14 frames of ten tokens each. Entries 10 to 19 belong to frame 1 at 0.08 s, and entry 20
        // is the first of frame 2.
        ASSERT_EQ(timings.size(), 140u);
        EXPECT_EQ(timings[19].startTime, 0.08);
        EXPECT_EQ(timings[20].startTime, 0.16);
    }

    // The token arrays are the manager's buffers unless SONAVOX_DISABLE_TOKEN_PREALLOC is set,
    // whatever its value.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("0")}) {
        environment_.assign("SONAVOX_DISABLE_TOKEN_PREALLOC", value);
        std::vector<testsupport::Features> calls;
        TestedManager manager;
        manager.wraps["decoder_joint_argmax"] = recording(calls);
        manager.loadModels(sets.directory(plain, {"encoder", "decoder_joint_argmax"}));
        // Leaves out the warm-up step, which is not one of the 14 frames.
        calls.clear();
        manager.process(chunk);
        ASSERT_EQ(calls.size(), 14u);
        // The addresses are compared while `calls` still holds the features. The arrays stay alive
        // that way, so a freed address cannot be handed out again and make two arrays look like
        // one.
        std::set<const MLMultiArray*> tokens, lengths;
        for (const auto& call : calls) {
            tokens.insert(call.at("token").multiArrayValue().get());
            lengths.insert(call.at("token_length").multiArrayValue().get());
        }
        // Silence takes one step per frame: with the reused buffer 14 calls share one array,
        // without it each call has its own.
        EXPECT_EQ(tokens.size(), value ? 14u : 1u);
        EXPECT_EQ(lengths.size(), value ? 14u : 1u);
    }
}

TEST(MultilingualFeeding, WholeChunksWithTheNextHandedOverAndTheBufferCompacted) {
    auto& sets = CodedSets::shared();
    TestedManager manager;
    manager.loadModels(sets.directory(sets.plain(560), {"encoder", "decoder", "joint"}));
    const std::int64_t chunk = 8960;
    // Three whole chunks and 5 samples that are too few for a fourth and wait for more audio.
    EXPECT_EQ(manager.process(std::vector<float>(3 * chunk + 5, 0.0f)), "");
    // The second value tells whether the following chunk was handed over too. The third chunk has
    // only 5 samples behind it, so it gets none.
    EXPECT_EQ(manager.chunks, (std::vector<std::pair<std::size_t, bool>>{{chunk, true}, {chunk, true}, {chunk, false}}));
    // Decoded samples are not removed at once; they stay in the buffer until enough have gathered
    // to be worth moving the rest.
    EXPECT_EQ(manager.bufferedSampleCount(), 3 * chunk + 5);
    manager.process(std::vector<float>(13 * chunk, 0.0f));
    EXPECT_EQ(manager.bufferedSampleCount(), 16 * chunk + 5);  // 16 decoded chunks stay
    manager.process(std::vector<float>(chunk, 0.0f));
    // The seventeenth decoded chunk passes the limit of 16, and the buffer shrinks to the 5
    // samples not yet decoded.
    EXPECT_EQ(manager.bufferedSampleCount(), 5);
    EXPECT_EQ(manager.chunks.size(), 17u);

    // Audio appended without decoding is decoded by an empty call, or by finish, all of it.
    CodedSpeech speech;
    speech.ordinalToken(CodedNemotronMultilingual::tagJa).quiet(1);
    for (int i = 0; i < 12; ++i) speech.ordinalToken(200 + i).quiet(1);
    manager.reset();
    const auto samples = speech.samples();
    // The first two chunks are only stored here; the empty process call below has to decode them.
    manager.appendAudio(*testsupport::floatPCMBuffer(std::span(samples).first(2 * chunk), 1, 16000, false));
    manager.chunks.clear();
    manager.process(std::vector<float>{});
    EXPECT_EQ(manager.chunks.size(), 2u);
    manager.appendAudio(*testsupport::floatPCMBuffer(std::span(samples).subspan(2 * chunk), 1, 16000, false));
    const CodedNemotronMultilingual set(560);
    EXPECT_EQ(manager.finish(), set.text(speech.ids()));
    // The speech has 26 frames, or 33280 samples. After the first two chunks 15360 remain, which
    // round up to two more, the last one padded.
    EXPECT_EQ(manager.chunks.size(), 2u + (samples.size() - 2 * chunk + chunk - 1) / chunk);
    const auto stats = manager.lastDecodeStats();
    // Twelve words and the tag: the count includes tags although they add no text.
    EXPECT_EQ(stats.tokenCount, 13);
    EXPECT_EQ(stats.detectedLanguage, "ja");
    EXPECT_TRUE(manager.getTokenTimings().empty());
    // A second finish has nothing to give and keeps the language.
    EXPECT_EQ(manager.finish(), "");
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 0);
    EXPECT_EQ(manager.lastDecodeStats().detectedLanguage, "ja");

    manager.cleanup();
    // After cleanup the models are gone, so process and finish report an error instead of
    // returning empty text.
    EXPECT_THROW(manager.process(std::vector<float>(chunk, 0.0f)), ASRError);
    EXPECT_THROW(manager.finish(), ASRError);
}

TEST(MultilingualFeeding, AFailedChunkIsDecodedAgainExactlyUnlessAStatefulEncoderMovedOn) {
    auto& sets = CodedSets::shared();
    // The words need 94 frames, more than the 60 asked for, so the speech is 95 frames long.
    const auto speech = speechOf(30, 60);
    const auto samples = speech.samples();
    {
        TestedManager manager;
        // The joint fails once, after tokens of the third chunk came out.
        manager.wraps["joint"] = failing([](int call) { return call == 70; });
        manager.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder", "joint"}));
        EXPECT_THROW(manager.process(samples), std::exception);
        // An empty call takes up the waiting audio. The failed chunk has to start again from the
        // decoder state and token list it had before; otherwise its first tokens would appear
        // twice or the later ones would be wrong.
        manager.process(std::vector<float>{});
        EXPECT_EQ(manager.finish(), CodedNemotronMultilingual().text(speech.ids()));
    }
    {
        std::vector<testsupport::Features> encoderCalls;
        TestedManager manager;
        manager.wraps["encoder"] = recording(encoderCalls);
        manager.wraps["decoder_joint_argmax"] = failing([](int call) { return call == 20; });
        // A stateful encoder has already changed its state when the step fails. Encoding the chunk
        // again would feed it the same audio twice, so here the chunk counts as done.
        manager.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder_joint_argmax"}, sets.stateful()));
        encoderCalls.clear();
        EXPECT_THROW(manager.process(std::span(samples).first(2 * 17920)), std::exception);
        // The failed chunk was consumed with what it gave so far; the next call decodes the next.
        EXPECT_EQ(encoderCalls.size(), 2u);
        EXPECT_EQ(manager.bufferedSampleCount(), 2 * 17920);
        manager.process(std::vector<float>{});
        // Both chunks are used up, so the empty call finds nothing to encode. The samples counted
        // above are decoded ones not yet cleared from the buffer.
        EXPECT_EQ(encoderCalls.size(), 2u);
    }
}

// Encoder predictions by thread: those off the feeding thread are the next chunk's, ahead of time.
struct EncoderThreads {
    // Predictions can arrive on two threads at once, so the counters are changed only under this
    // lock.
    std::mutex mutex;
    // Set to the thread that creates the object, so it must be created on the thread that will
    // feed the manager.
    std::thread::id feeding = std::this_thread::get_id();
    int onFeedingThread = 0, ahead = 0;
    // Fails the prediction ahead of time with this index (0-based).
    std::optional<int> failAhead;

    // The wrap keeps a pointer to this object. The tests declare it before the manager, so it is
    // destroyed after the models that use it.
    Wrap wrap() {
        return [this](std::shared_ptr<const platform::coreml::MLModel> model) {
            return testsupport::interceptedModel(std::move(model), [this](const testsupport::Features& in,
                                                                          const testsupport::Prediction& predict) {
                {
                    std::lock_guard lock(mutex);
                    if (std::this_thread::get_id() == feeding) {
                        // Each prediction ahead is counted once. With failAhead set, the increment
                        // happens inside the comparison, whether or not it then throws; without
                        // it, the last branch counts. For failAhead = 0 the first call compares 0
                        // with 0 and throws, the next compares 1 with 0 and runs on.
                        ++onFeedingThread;
                    } else if (failAhead && ahead++ == *failAhead) {
                        throw std::runtime_error("encoder failed ahead");
                    } else if (!failAhead) {
                        ++ahead;
                    }
                }
                // Runs after the lock is released, so an encoding ahead and the feeding thread do
                // not wait for each other.
                return predict(in);
            });
        };
    }
};

// Speech of `words` random ids (seeded) with random gaps.
CodedSpeech randomSpeech(unsigned seed, int words) {
    // The standard fixes the sequence of mt19937, and the numbers are reduced with a plain
    // remainder, so a seed gives the same speech on every platform.
    std::mt19937 random(seed);
    CodedSpeech speech;
    speech.quiet(1 + static_cast<int>(random() % 3));
    for (int i = 0; i < words; ++i) {
        speech.ordinalToken(i == 0 ? CodedNemotronMultilingual::tagDe : static_cast<int>(random() % 4000));
        // The gap may be 0, which puts tokens into neighbouring frames; speechOf leaves at least
        // one quiet frame between them.
        speech.quiet(static_cast<int>(random() % 12));
    }
    return speech.quiet(2);
}

// The four speeches run under every combination of settings and must give the same text, language
// and start times. Only the counters may differ: how many encodings ran on another thread, and
// whether speculative windows were used.
TEST_F(MultilingualEnvironment, AheadEncodingAndSpeculativeWindowsChangeNothingButTheWork) {
    auto& sets = CodedSets::shared();
    // Holds the files for both features, so the environment alone decides whether they are used.
    const auto directory = sets.directory(
        sets.plain(1120), {"encoder", "decoder", "joint", "decoder_joint_noencproj", "joint_noencproj_batched"});
    std::vector<CodedSpeech> speeches{speechOf(40, 200)};
    for (unsigned seed = 1; seed <= 3; ++seed) speeches.push_back(randomSpeech(seed, 30));
    struct Case {
        std::optional<std::string> tripleStage, speculative;
        bool ahead, windows;
    };
    // Setting SONAVOX_DISABLE_TRIPLE_STAGE turns encoding ahead off whatever the value, even "0"
    // or an empty string. The speculative switch looks at its value: "false", "NO" and "0" turn
    // the windows off, while "off" is not recognised and leaves them on.
    for (const auto& [tripleStage, speculative, ahead, windows] : std::vector<Case>{{std::nullopt, std::nullopt, true, true},
                                                                                     {"0", std::nullopt, false, true},
                                                                                     {"", "false", false, false},
                                                                                     {std::nullopt, "NO", true, false},
                                                                                     {std::nullopt, "0", true, false},
                                                                                     {std::nullopt, "off", true, true}}) {
        SCOPED_TRACE(tripleStage.value_or("unset") + " / " + speculative.value_or("unset"));
        environment_.assign("SONAVOX_DISABLE_TRIPLE_STAGE", tripleStage);
        environment_.assign("SONAVOX_ENABLE_SMART_SPECULATIVE", speculative);
        for (const auto& speech : speeches) {
            EncoderThreads threads;
            TestedManager manager;
            manager.wraps["encoder"] = threads.wrap();
            manager.loadModels(directory);
            const auto samples = speech.samples();
            // All the audio goes in with one call, so each whole chunk but the last has a whole
            // successor that can be encoded ahead.
            manager.process(samples);
            const auto [text, timings] = manager.finishWithTokenTimings();
            EXPECT_EQ(text, CodedNemotronMultilingual().text(speech.ids()));
            EXPECT_EQ(manager.detectedLanguage(), "de");
            std::vector<double> starts, expected;
            for (const auto& timing : timings) starts.push_back(timing.startTime);
            for (const auto& token : speech.planted()) {
                if (token.id != CodedNemotronMultilingual::tagDe && token.id != CodedNemotronMultilingual::tagEn) {
                    expected.push_back(token.frame * 0.08);
                }
            }
            EXPECT_EQ(starts, expected);
            const auto chunks = static_cast<int>((samples.size() + 17919) / 17920);
            // Every whole chunk but the first comes ahead; the padded rest at finish cannot.
            EXPECT_EQ(threads.ahead, ahead ? static_cast<int>(samples.size() / 17920) - 1 : 0);
            // The 200-frame speech has 15 chunks, 14 of them whole. With encoding ahead, 13 run on
            // the other thread and 3 here: the warm-up, the first chunk and the padded rest.
            EXPECT_EQ(threads.onFeedingThread + threads.ahead, chunks + 1);  // the warm-up
            EXPECT_EQ(manager.statistics().specWindowsTotal > 0, windows);
        }
    }
}

TEST_F(MultilingualEnvironment, NothingIsEncodedAheadWhereItCannotBeUsed) {
    auto& sets = CodedSets::shared();
    const auto speech = speechOf(20, 60);
    const auto samples = speech.samples();
    const auto plain = sets.plain(1120);
    struct Case {
        std::string name;
        fs::path directory;
        bool dropCacheLength;
    };
    for (const auto& [name, directory, dropCacheLength] :
         std::vector<Case>{{"stateful", sets.directory(plain, {"encoder", "decoder_joint_argmax"}, sets.stateful()), false},
                           {"no cache_len_out", sets.directory(plain, {"encoder", "decoder_joint_argmax"}), true}}) {
        SCOPED_TRACE(name);
        EncoderThreads threads;
        TestedManager manager;
        manager.wraps["encoder"] = [&](std::shared_ptr<const platform::coreml::MLModel> model) {
            // The counter is the outer wrap, so a prediction is counted whether or not an output
            // is then dropped.
            return threads.wrap()(dropCacheLength ? dropping("cache_len_out")(std::move(model)) : std::move(model));
        };
        manager.loadModels(directory);
        manager.process(samples);
        EXPECT_EQ(manager.finish(), CodedNemotronMultilingual().text(speech.ids()));
        // Every chunk ran its own encoder on the feeding thread.
        // (The warm-up's encoder call passes no state, which a stateful model refuses outright.)
        EXPECT_EQ(threads.onFeedingThread, (name == "stateful" ? 0 : 1) + 5);
        // Without cache_len_out the three encodings ahead still take place, but their results are
        // not used and each chunk is encoded again in its own call. The stateful encoder is not
        // run ahead at all, as its state must advance in order.
        EXPECT_EQ(threads.ahead, dropCacheLength ? 3 : 0);
    }
}


TEST_F(MultilingualEnvironment, AFailedOrGatedNextChunkIsEncodedInItsOwnCall) {
    auto& sets = CodedSets::shared();
    const auto directory = sets.directory(sets.plain(1120), {"encoder", "decoder_joint_argmax"});
    const auto log = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(log);
    {
        // The first encoding ahead fails: the chunk completes and the next is encoded in its call.
        const auto speech = speechOf(20, 60);
        EncoderThreads threads;
        // Index 0 is the second chunk of the speech, the first one that can be encoded ahead.
        threads.failAhead = 0;
        TestedManager manager;
        manager.wraps["encoder"] = threads.wrap();
        manager.loadModels(directory);
        manager.process(speech.samples());
        EXPECT_EQ(manager.finish(), CodedNemotronMultilingual().text(speech.ids()));
        // The third and fourth chunks still come from the other thread, so one failure does not
        // switch the feature off.
        EXPECT_EQ(threads.onFeedingThread, 1 + 2 + 1);  // warm-up, chunks 1 and 2, the padded rest
        bool warned = false;
        for (const auto& entry : log->entries()) {
            // Only the start is compared, since the text of the exception follows it.
            warned |= entry.message.starts_with("Next-chunk prefetch failed; the next chunk is encoded on its own: ");
        }
        EXPECT_TRUE(warned);
    }
    platform::log::setSink(previous);
    {
        // The gate's test is applied to the next chunk: one at the threshold is encoded ahead, a
        // low one is not (and the second low chunk in a row is skipped). The loud chunks carry no
        // word: the blank-span rescue, which would decode them again, is off.
        environment_.set("SONAVOX_VAD_RMS_THRESHOLD", "0.25").set("SONAVOX_DISABLE_BLANK_RESCUE", "1");
        Manager::rereadEnvironmentSettings();
        EncoderThreads threads;
        TestedManager manager;
        manager.wraps["encoder"] = threads.wrap();
        manager.loadModels(directory);
        // Five chunks with the levels 0.3, 0.25, 0, 0 and 0.3.
        std::vector<float> samples(17920, 0.3f);
        samples.insert(samples.end(), 17920, 0.25f);
        samples.insert(samples.end(), 2 * 17920, 0.0f);
        samples.insert(samples.end(), 17920, 0.3f);
        manager.process(samples);
        // Only the second chunk qualifies. The third and fourth are low, and the fifth follows a
        // skipped chunk, which encodes nothing ahead.
        EXPECT_EQ(threads.ahead, 1);
        // The third chunk is low but the first of its run, so it is still encoded, just in its own
        // call; the fourth is the one skipped.
        EXPECT_EQ(threads.onFeedingThread, 1 + 3);  // warm-up, chunks 1, 3 and 5
        EXPECT_EQ(manager.statistics().vadSkipCount, 1);
    }
}

TEST_F(MultilingualEnvironment, SpeculativeWindowsScanTheirFramesAndDrainAtTheFirstToken) {
    auto& sets = CodedSets::shared();
    const auto plain = sets.plain(1120);
    const auto directory = sets.directory(plain, {"encoder", "decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"});
    // Builds one chunk of 14 frames with ids at the given frames. The frames must be listed in
    // rising order, because each gap is the distance from the current end of the speech.
    const auto quietChunk = [](std::initializer_list<std::pair<int, int>> tokens) {
        CodedSpeech speech;
        for (const auto& [frame, id] : tokens) speech.quiet(frame - speech.frameCount()).ordinalToken(id);
        return speech.quiet(14 - speech.frameCount());
    };
    struct Case {
        std::string name;
        CodedSpeech speech;
        std::int64_t windows, allBlank;
    };
    // A window covers up to 8 frames. An empty chunk takes frames 0 to 7 and 8 to 13. With tokens
    // at 3 and 4, the first window stops at 3, the next covers 4 to 11 and stops at 4, then 5 to
    // 12 and 13 alone are blank: four windows, two of them blank. A token at 13 is found by the
    // second window of two.
    for (const auto& [name, speech, windows, allBlank] : std::vector<Case>{
             {"all blank", quietChunk({}), 2, 2},
             {"hits at frames 3 and 4", quietChunk({{3, 42}, {4, 43}}), 4, 2},
             {"a hit at the last frame", quietChunk({{13, 42}}), 2, 1}}) {
        SCOPED_TRACE(name);
        std::vector<testsupport::Features> windowDecoders;
        std::vector<std::vector<float>> batches;
        TestedManager manager;
        manager.wraps["decoder"] = recording(windowDecoders);
        manager.wraps["joint_noencproj_batched"] = [&](std::shared_ptr<const platform::coreml::MLModel> model) {
            return testsupport::interceptedModel(std::move(model), [&](const testsupport::Features& in,
                                                                       const testsupport::Prediction& predict) {
                // Keeps the values and not the array, so the record stays right even if the same
                // array is filled again for the next window.
                batches.push_back(in.at("encoder_proj").multiArrayValue()->floats());
                return predict(in);
            });
        };
        manager.loadModels(directory);
        // Drops the warm-up calls, so the sizes below count windows only.
        windowDecoders.clear(), batches.clear();
        manager.process(speech.samples());
        const auto stats = manager.statistics();
        EXPECT_EQ(stats.specWindowsTotal, windows);
        EXPECT_EQ(stats.specWindowsAllBlank, allBlank);
        EXPECT_EQ(stats.specWindowsHitNonBlank, windows - allBlank);
        // One decoder run serves a whole window: up to the first token every frame is blank, so
        // the decoder state does not change.
        EXPECT_EQ(windowDecoders.size(), static_cast<std::size_t>(windows));
        ASSERT_EQ(batches.size(), static_cast<std::size_t>(windows));
        // The last window's rows beyond its frames are zero; every frame's row ends in 1.
        const auto& last = batches.back();
        // The last window holds frame 13 alone in the case with two hits, and frames 8 to 13 in
        // the other two.
        const auto rows = name == "hits at frames 3 and 4" ? 1 : 6;
        for (int row = 0; row < 8; ++row) EXPECT_EQ(last[static_cast<std::size_t>(row * 640 + 639)], row < rows ? 1.0f : 0.0f);
        std::vector<double> starts, expected;
        for (const auto& timing : manager.getTokenTimings()) starts.push_back(timing.startTime);
        for (const auto& token : speech.planted()) expected.push_back(token.frame * 0.08);
        EXPECT_EQ(starts, expected);
        // Counters survive a reset.
        manager.reset();
        EXPECT_EQ(manager.statistics().specWindowsTotal, windows);
    }

    // A frame gives at most ten tokens: the window's and nine drained.
    {
        TestedManager manager;
        manager.wraps["decoder_joint_argmax"] = [](std::shared_ptr<const platform::coreml::MLModel> model) {
            return testsupport::interceptedModel(std::move(model), [](const testsupport::Features& in,
                                                                      const testsupport::Prediction& predict) {
                auto out = predict(in);
                // Only the draining step is altered. The batched joint still finds 42, so the
                // first token comes from the window and the following ones from the drain, which
                // never sees a blank and must stop at the limit.
                out.at("token_id").multiArrayValue()->set(0, 7);
                return out;
            });
        };
        manager.loadModels(directory);
        manager.process(quietChunk({{3, 42}}).samples());
        const auto timings = manager.getTokenTimings();
        ASSERT_EQ(timings.size(), 10u);
        EXPECT_EQ(timings.front().tokenId, 42);
        EXPECT_EQ(timings.back().tokenId, 7);
        EXPECT_EQ(timings.back().startTime, 3 * 0.08);
    }

    // Each prediction's missing output has its message.
    const auto hitChunk = quietChunk({{3, 42}}).samples();
    struct Failure {
        std::vector<std::string> models;
        std::string model, output, message;
    };
    // The two speculative models fail in the window itself. The other entries fail in the drain,
    // whose step depends on the files added to the common four; with none added, the bare joint is
    // used.
    for (const auto& [models, model, output, message] : std::vector<Failure>{
             {{"decoder_joint_argmax"}, "decoder", "c_out", "Speculative decoder failed"},
             {{"decoder_joint_argmax"}, "joint_noencproj_batched", "logits", "Speculative joint_noencproj_batched failed"},
             {{"decoder_joint_argmax"}, "decoder_joint_argmax", "token_id", "Drain B2 failed"},
             {{"decoder_joint_noencproj"}, "decoder_joint_noencproj", "c_out", "Drain B3+B1 failed"},
             {{"decoder_joint"}, "decoder_joint", "logits", "Drain B1 failed"},
             {{}, "joint", "logits", "Drain joint failed"}}) {
        SCOPED_TRACE(message);
        auto files = models;
        files.insert(files.end(), {"encoder", "decoder", "joint", "joint_noencproj_batched"});
        TestedManager manager;
        manager.wraps[model] = dropping(output);
        manager.loadModels(sets.directory(plain, files));
        try {
            // The token at frame 3 is needed to get as far as the drain; a blank chunk would never
            // run the step that is set up to fail.
            manager.process(hitChunk);
            ADD_FAILURE() << "decoded";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
        }
    }

    // float16, strided logits give the same text; a set with another K gets a batch of its size.
    {
        const auto speech = speechOf(30, 120);
        std::vector<testsupport::Features> batched;
        TestedManager manager;
        manager.wraps["joint_noencproj_batched"] = [&](std::shared_ptr<const platform::coreml::MLModel> model) {
            return recording(batched)(testsupport::withStridedOutputs(std::move(model), {"logits"}));
        };
        manager.loadModels(sets.directory(sets.float16(), {"encoder", "decoder", "joint", "joint_noencproj_batched"}));
        expectTranscript(manager, speech, 17920);
        // The speech plants 31 tokens including both tags, so well over 20 windows must end in a
        // hit. This proves that the text came through the speculative path.
        EXPECT_GT(manager.statistics().specWindowsHitNonBlank, 20);
        // Loading again on the same manager must replace the batch array of the first set, which
        // had a different number of rows.
        manager.loadModels(sets.directory(sets.plain(560), {"encoder", "decoder", "joint", "joint_noencproj_batched"}));
        batched.clear();
        manager.process(std::vector<float>(8960, 0.0f));
        // The windows take 3, 3 and 1 frames. The array keeps its three rows even when a window is
        // shorter, because the model's input shape is fixed.
        ASSERT_EQ(batched.size(), 3u);  // 7 frames in windows of 3
        EXPECT_EQ(batched[0].at("encoder_proj").multiArrayValue()->shape(), (std::vector<std::int64_t>{1, 3, 640}));
    }
}

TEST(MultilingualLanguage, ThePromptFollowsTheLanguageAndTheForcedPrefixSeedsItsTag) {
    auto& sets = CodedSets::shared();
    const auto log = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(log);
    // Returns the prompt and prefix messages since the last call and empties the log, so each
    // comparison sees only the newest steps.
    const auto infos = [&] {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            if (entry.category == "NemotronMultilingualStreaming" && entry.type == platform::log::OSLogType::info &&
                (entry.message.starts_with("Prompt") || entry.message.starts_with("Forced"))) {
                lines.push_back(entry.message);
            }
        }
        log->clear();
        return lines;
    };
    std::vector<testsupport::Features> encoderCalls;
    TestedManager manager;
    manager.wraps["encoder"] = recording(encoderCalls);
    // Chosen before loading: loading sets the metadata's default prompt and seeds nothing.
    manager.setLanguage("ja");
    manager.setForcedPrefix(true);
    manager.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder", "joint"}));
    // The default prompt of the metadata, 101, replaces the one chosen by the earlier setLanguage
    // call.
    EXPECT_EQ(manager.promptId(), 101);
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    // Called only to discard the messages from loading and from the settings made before it.
    infos();

    // An unknown code gets the default prompt but is kept: it has no tag to seed.
    manager.setLanguage("fr");
    EXPECT_EQ(manager.promptId(), 101);
    // No language means the prompt for "auto". There is nothing to force, so no prefix message is
    // expected for it.
    manager.setLanguage(std::nullopt);
    manager.setLanguage("de");
    EXPECT_EQ(manager.promptId(), 3);
    EXPECT_EQ(infos(), (std::vector<std::string>{"Prompt id set to 101 for language fr",
                                                 "Forced prefix: no lang-tag token for fr; skipping seed",
                                                 "Prompt id set to 101 for language auto",
                                                 "Prompt id set to 3 for language de",
                                                 "Forced prefix: seeded decoder with lang-tag token id 5000 for de"}));
    // The forced language is reported before any audio, and the seeded state drives decoding: the
    // prediction network has taken the tag in its state and takes it again as the last token, so
    // the coded decoder counts two tokens before the first word and the words planted at ordinals
    // 0 and 1 do not come out. The encoder hears prompt 3.
    EXPECT_EQ(manager.detectedLanguage(), "de");
    CodedSpeech speech;
    // The coded models give out a word by its position among the tokens, so the order matters
    // here: 90 and 91 stand at positions 0 and 1.
    speech.quiet(1).ordinalTokens({90, 91, 40, 41, 42}).quiet(2);
    const CodedNemotronMultilingual set;
    encoderCalls.clear();
    manager.process(speech.samples());
    EXPECT_EQ(manager.finish(), set.text({40, 41, 42}));
    // The seeded tag is not counted; only the three words decoded from audio are.
    EXPECT_EQ(manager.lastDecodeStats().tokenCount, 3);
    EXPECT_EQ(manager.lastDecodeStats().detectedLanguage, "de");
    ASSERT_FALSE(encoderCalls.empty());
    // The last encoder call shows that the prompt chosen through the language really reaches the
    // model input.
    EXPECT_EQ(encoderCalls.back().at("prompt_id").multiArrayValue()->get(0), 3);

    // reset seeds again; with the prefix off it does not.
    manager.reset();
    EXPECT_EQ(manager.detectedLanguage(), "de");
    EXPECT_EQ(manager.promptId(), 3);
    manager.setForcedPrefix(false);
    manager.reset();
    // The language "de" is still selected, but without a seed nothing has been detected yet.
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    manager.process(speech.samples());
    // Without the seed the decoder starts from zero, and all five words come out, including 90 and
    // 91.
    EXPECT_EQ(manager.finish(), set.text(speech.ids()));
    // A prompt can also be set directly, without going through a language.
    manager.setPromptId(7);
    EXPECT_EQ(manager.promptId(), 7);

    // Only a bare decoder can be seeded.
    TestedManager fused;
    // This set has no separate decoder, so there is no model that could take the tag on its own.
    fused.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder_joint"}));
    fused.setLanguage("de");
    fused.setForcedPrefix(true);
    EXPECT_EQ(fused.detectedLanguage(), std::nullopt);
    // The option stays on although it has no effect with these models.
    EXPECT_TRUE(fused.forcedPrefixEnabled());
    // The sink is shared by the whole process, so later tests need the previous one back.
    platform::log::setSink(previous);
}
}  // namespace
}  // namespace sonavox
