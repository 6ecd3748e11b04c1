/*
 * Proves the coded model fixture itself, so that other tests can rely on it. A set of models is
 * written to a folder, loaded back and run over coded speech by a small greedy decoder; the tokens
 * must match the planted ones in id, frame and duration. Frames are 1280 samples long, and windows
 * may start anywhere in the recording. The last test checks that the deliberate faults act only
 * under their stated conditions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <span>
#include <nlohmann/json.hpp>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

using namespace platform::coreml;
using Planted = CodedSpeech::PlantedToken;
using Tokens = std::vector<Planted>;

// A full window spans 240000 / 1280 = 187.5 frames, which the rounding up below counts as 188.
constexpr std::size_t windowSamples = 240000;

// Only element 0 is set here, which is enough for the one-value inputs. For larger arrays the
// caller relies on the MLMultiArray constructor for the rest, such as the padding after a short
// window and the decoder's first state.
std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape, MLMultiArrayDataType type, double first = 0) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), type);
    array->set(0, first);
    return array;
}

// The models of one written set and a greedy TDT loop over them: a token at frame t is emitted
// when its advance stays inside the window.
class CodedModels {
public:
    // The body must read version_, because the parameter has already been moved from.
    CodedModels(const std::filesystem::path& folder, CodedParakeetVersion version) : version_(std::move(version)) {
        preprocessor_ = MLModel::load(folder / version_.preprocessorFile);
        // Not every version has a separate encoder file. Without one, the preprocessor's output
        // must itself carry the encoder features that decode reads.
        if (version_.encoderFile) encoder_ = MLModel::load(folder / *version_.encoderFile);
        decoder_ = MLModel::load(folder / version_.decoderFile);
        joint_ = MLModel::load(folder / version_.jointFile);
    }

    // Window frames of the tokens decoded from up to one window of samples, declared
    // `declaredLength` samples long (default: its own length).
    Tokens decode(std::span<const float> window, std::optional<int> declaredLength = {}, bool feedDecoder = true) const {
        // The model input has a fixed size, so a shorter window fills only its start. The window
        // must not hold more than windowSamples values, since the copy is bounded by the window
        // alone.
        auto audio = array({1, static_cast<std::int64_t>(windowSamples)}, MLMultiArrayDataType::float32);
        std::copy(window.begin(), window.end(), audio->data<float>());
        const auto length = array({1}, MLMultiArrayDataType::int32, declaredLength.value_or(static_cast<int>(window.size())));
        std::shared_ptr<MLFeatureProvider> encoded =
            preprocessor_->prediction(MLDictionaryFeatureProvider({{"audio_signal", audio}, {"audio_length", length}}));
        if (encoder_) encoded = encoder_->prediction(*encoded);
        const auto encoder = encoded->multiArray("encoder");
        // The frame count is the smaller of the audio's own length, rounded up, and the encoder's
        // length. Declaring a full window over 68 frames of audio yields an encoder length of 188,
        // but decoding still stops at 68.
        const int frames = std::min(static_cast<int>((window.size() + 1279) / 1280),
                                    static_cast<int>(encoded->multiArray("encoder_length")->get(0)));

        auto hidden = array({version_.decoderLayers, 1, 640}, MLMultiArrayDataType::float32);
        auto cell = array({version_.decoderLayers, 1, 640}, MLMultiArrayDataType::float32);
        // Runs the decoder on one token and keeps the new hidden and cell state for the next call,
        // so it must run once per emitted token and in order.
        const auto step = [&](int token) {
            const auto output = decoder_->prediction(MLDictionaryFeatureProvider(
                {{"targets", array({1, 1}, MLMultiArrayDataType::int32, token)},
                 {"target_length", array({1}, MLMultiArrayDataType::int32, 1)},
                 {"h_in", hidden},
                 {"c_in", cell}}));
            hidden = output->multiArray("h_out");
            cell = output->multiArray("c_out");
            // With feeding off the state still advances, but the joint model gets a fresh array in
            // place of the decoder's output.
            return feedDecoder ? output->multiArray("decoder") : array({1, 640, 1}, MLMultiArrayDataType::float32);
        };
        // The blank token primes the decoder before anything has been emitted.
        auto decoderStep = step(version_.blankId);
        // One buffer serves all frames: the loop overwrites it with the encoder's column for frame
        // t before each joint prediction.
        const auto encoderStep = array({1, version_.encoderHiddenSize, 1}, MLMultiArrayDataType::float32);

        Tokens tokens;
        for (int t = 0; t < frames;) {
            for (int i = 0; i < version_.encoderHiddenSize; ++i) encoderStep->set(i, encoder->get({0, i, t}));
            const auto decision =
                joint_->prediction(MLDictionaryFeatureProvider({{"encoder_step", encoderStep}, {"decoder_step", decoderStep}}));
            const int token = static_cast<int>(decision->multiArray("token_id")->get(0));
            const int duration = static_cast<int>(decision->multiArray("duration")->get(0));
            if (token == version_.blankId) {
                // A blank always moves at least one frame, since a duration of 0 would otherwise
                // repeat the same frame forever. The decoder is not stepped, because nothing was
                // emitted.
                t += std::max(duration, 1);
                continue;
            }
            // A token whose advance reaches the end is left out and ends the decoding. With 68
            // frames, a token of duration 1 is kept at frame 66 but not at 67.
            if (t + duration >= frames) break;
            tokens.push_back({token, t, duration});
            decoderStep = step(token);
            t += duration;
        }
        return tokens;
    }

private:
    CodedParakeetVersion version_;
    std::shared_ptr<MLModel> preprocessor_, encoder_, decoder_, joint_;
};

// The planted tokens that a window starting at recording frame `firstFrame` and holding
// `frames` frames emits, at window frames.
Tokens expectedInWindow(const CodedSpeech& speech, int firstFrame, int frames) {
    Tokens tokens;
    for (const auto& token : speech.planted()) {
        const int frame = token.frame - firstFrame;
        // Same end condition as in decode, so both sides drop the same token at the window's edge.
        // A token that began before the window is left out as well.
        if (frame >= 0 && frame + token.duration < frames) tokens.push_back({token.id, frame, token.duration});
    }
    return tokens;
}

// About a minute of tokens over the whole id range, every duration and quiet stretches.
CodedSpeech longSpeech() {
    CodedSpeech speech;
    speech.quiet(1);
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) {
        // Unsigned arithmetic wraps, so the sequence is well defined and the same on each run.
        seed = seed * 1103515245u + 12345u;
        // After the shift the value is below 2^24, so the cast stays non-negative and the
        // remainder lies in 0 to 8191. Durations cycle through 1 to 4, and every seventh token is
        // followed by a longer quiet stretch.
        speech.token(static_cast<int>(seed >> 8) % 8192, 1 + i % 4).quiet(i % 7 == 0 ? 6 : 1);
    }
    return speech.quiet(2);
}

TEST(CodedParakeetFixture, WritesEachVersionsSetThatDecodesThePlantedTokens) {
    const std::vector<std::pair<const char*, CodedParakeetVersion>> versions = {
        {"v3", CodedParakeetVersion::v3()},
        {"v3 int4", CodedParakeetVersion::v3(sonavox::ParakeetEncoderPrecision::int4)},
        {"v2", CodedParakeetVersion::v2()},
        {"tdtCtc110m", CodedParakeetVersion::tdtCtc110m()},
        {"tdtJa", CodedParakeetVersion::tdtJa()},
    };
    for (const auto& [name, version] : versions) {
        SCOPED_TRACE(name);
        const TemporaryDirectory directory;
        auto fixture = CodedParakeet(version).piece(5, "\u2581Hallo").piece(6, ",");
        // Covers both vocabulary layouts: an object keyed by the id as text, and an array indexed
        // by id.
        if (version.blankId == 1024) fixture.vocabularyAsObject();
        fixture.write(directory.path());

        std::set<std::string> expectedFiles = {version.preprocessorFile, version.decoderFile, version.jointFile,
                                               version.vocabularyFile};
        if (version.encoderFile) expectedFiles.insert(*version.encoderFile);
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(directory.path())) files.insert(entry.path().filename());
        // Comparing whole sets also catches an extra file, not just a missing one.
        EXPECT_EQ(files, expectedFiles);
        const auto vocabulary = nlohmann::json::parse(std::ifstream(directory / version.vocabularyFile));
        // Ids run from 0 to blankId - 1, so the blank has no vocabulary entry.
        EXPECT_EQ(vocabulary.size(), static_cast<std::size_t>(version.blankId));
        EXPECT_EQ(vocabulary.is_object() ? vocabulary["5"] : vocabulary[5], "\u2581Hallo");
        EXPECT_EQ(vocabulary.is_object() ? vocabulary["999"] : vocabulary[999], "\u2581w999");

        CodedSpeech speech;
        // Includes both ends of the id range, 0 and blankId - 1, and durations from 1 to 4.
        speech.quiet(3).tokens({5, 6}).token(700, 2).quiet(4).token(version.blankId - 1, 3).tokens({0, 17}).token(513, 4).quiet(2);
        EXPECT_EQ(fixture.text(speech.ids()), "Hallo, w700 w" + std::to_string(version.blankId - 1) + " w0 w17 w513");

        const auto samples = speech.samples();
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(speech.frameCount()) * 1280);
        EXPECT_EQ(CodedModels(directory.path(), version).decode(samples), speech.planted());
    }
}

TEST(CodedParakeetFixture, SurvivesA44100HzSixteenBitFileAndDecodesFromAnyWholeFrame) {
    const TemporaryDirectory directory;
    const auto version = CodedParakeetVersion::v3();
    CodedParakeet(version).write(directory.path());
    const CodedModels models(directory.path(), version);

    const auto speech = longSpeech();
    // The detour through 16-bit samples at another rate checks that the code survives quantising
    // and resampling. The length must still come back as exactly 1280 samples per frame.
    writeAudioFile(directory / "coded.wav", speech.samples(44100), 1, 44100, AudioFileType::wav16);
    const auto samples = sonavox::AudioConverter().resampleAudioFile(directory / "coded.wav");
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(speech.frameCount()) * 1280);

    // Window starts in samples: whole frames, and a little off them.
    for (const std::size_t start : {0ul, 37ul * 1280, 37ul * 1280 + 100, 37ul * 1280 - 100, 400ul * 1280}) {
        SCOPED_TRACE(start);
        const auto count = std::min(windowSamples, samples.size() - start);
        const int frames = static_cast<int>((count + 1279) / 1280);
        const auto decoded = models.decode(std::span(samples).subspan(start, count));
        // Adding 640 rounds the start to the nearest frame: 37 * 1280 + 100 and 37 * 1280 - 100
        // both give frame 37.
        EXPECT_EQ(decoded, expectedInWindow(speech, static_cast<int>((start + 640) / 1280), frames));
        // Guards against a comparison that passes because both lists are empty or nearly so.
        EXPECT_GT(decoded.size(), 30u);
    }
}

TEST(CodedParakeetFixture, SustainedChordsReadEachTokenOnceFromAnySampleOffset) {
    const TemporaryDirectory directory;
    const auto version = CodedParakeetVersion::v3();
    CodedParakeet(version).write(directory.path());
    const CodedModels models(directory.path(), version);
    CodedSpeech speech;
    speech.quiet(3);
    for (const int id : {1, 2, 3, 40, 41, 8000}) speech.sustained(id);
    speech.sustained(42, 4).quiet(3);
    const auto samples = speech.samples();

    // Audio played through a sound server reaches the recording at any sample of a frame.
    for (std::size_t offset = 0; offset < 1280; offset += 53) {
        SCOPED_TRACE(offset);
        std::vector<int> ids;
        // Only ids are compared, as the frame at which a chord is read may shift with the offset.
        for (const auto& token : models.decode(std::span(samples).subspan(offset))) ids.push_back(token.id);
        EXPECT_EQ(ids, (std::vector{1, 2, 3, 40, 41, 8000, 42}));
    }
}

TEST(CodedParakeetFixture, FaultsDropLateTokensEmptyDecodesAndUnfedDecoderSteps) {
    const TemporaryDirectory directory;
    const auto version = CodedParakeetVersion::v3();
    CodedSpeech speech;
    // This puts the tokens at frames 30 and 31, 52 to 54, and 65, in 68 frames.
    speech.quiet(30).tokens({1, 2}).quiet(20).tokens({100, 101, 102}).quiet(10).token(3).quiet(2);

    // Tokens 100-102 sit at frames 52-54: dropped from window frame 40 on.
    CodedParakeet(version).dropping({100, 101, 102}, 40).write(directory / "dropping");
    const CodedModels dropping(directory / "dropping", version);
    const auto samples = speech.samples();
    EXPECT_EQ(dropping.decode(samples), (Tokens{{1, 30, 1}, {2, 31, 1}, {3, 65, 1}}));
    // Starting 20 frames later moves tokens 100 to 102 to window frames 32 to 34, below 40, so the
    // same models now emit them.
    EXPECT_EQ(dropping.decode(std::span(samples).subspan(20 * 1280)),
              (Tokens{{1, 10, 1}, {2, 11, 1}, {100, 32, 1}, {101, 33, 1}, {102, 34, 1}, {3, 45, 1}}));

    // 68 frames of audio: encoder length 69 when declared, 188 when the full window is.
    CodedParakeet(version).emptyDecode(1, 187).write(directory / "empty");
    const CodedModels empty(directory / "empty", version);
    // The length 69 falls within the faulty range of 1 to 187; the next call's 188 lies outside it
    // and decodes normally.
    EXPECT_EQ(empty.decode(samples), Tokens{});
    EXPECT_EQ(empty.decode(samples, static_cast<int>(windowSamples)), speech.planted());

    // Nothing is emitted, so a decoding loop that forgets to pass on the decoder's output cannot
    // go unnoticed.
    EXPECT_EQ(dropping.decode(samples, {}, false), Tokens{});
}

}  // namespace
}  // namespace testsupport
