// The coded streaming model sets read the planted tokens back from the features the engines
// compute, through the library's own front end: each family's windows, from 16 and 44.1 kHz audio
// and 150 samples off the speech frames.
#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/CodedEou.hpp"
#include "tests/support/CodedNemotron.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedUnified.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneMelBands.hpp"

namespace testsupport {
namespace {

using namespace platform::coreml;
using sonavox::AudioMelSpectrogram;
using Features = std::map<std::string, MLFeatureValue>;

// The value passes through double, which holds each int32 exactly.
std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    array->set(0, static_cast<double>(value));
    return array;
}

// `values` are written in storage order from element 0, so they must already follow `shape`, last
// dimension fastest, and fill it. For mel input that means all frames of band 0 first, then band
// 1.
std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape, std::span<const float> values) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    array->writeFloats(0, values);
    return array;
}

// A hop of 160 samples is 10 ms at 16 kHz, so eight mel frames make one encoder frame of 1280
// samples. The additive floor, 2^-24, keeps the logarithm finite for the zeros that pad a window.
AudioMelSpectrogram frontEnd() {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

// The tokens of the flagged frames of an encoder output, frames [first, end).
std::vector<int> flaggedTokens(const MLMultiArray& encoded, std::int64_t first, std::int64_t end) {
    // The coded encoders answer in the shape [1, channels, frames]: channel 0 flags a token and
    // channel 1 carries its id as a float, hence the rounding. `end` may exceed the frames
    // present, and an empty range gives no tokens.
    std::vector<int> tokens;
    const auto frames = encoded.shape()[2];
    for (std::int64_t t = first; t < std::min(end, frames); ++t) {
        if (encoded.get({0, 0, t}) > 0.5) tokens.push_back(static_cast<int>(std::lround(encoded.get({0, 1, t}))));
    }
    return tokens;
}

// The speech as an engine gets it: at 16 kHz, or at 44.1 kHz converted, optionally 150 samples late.
std::vector<float> heard(const CodedSpeech& speech, double rate, int offset) {
    auto samples = rate == 16000 ? speech.samples() : sonavox::AudioConverter().resample(speech.samples(rate), rate);
    // The delay goes in after the conversion, so it counts samples at 16 kHz whatever the source
    // rate.
    samples.insert(samples.begin(), static_cast<std::size_t>(offset), 0.0f);
    return samples;
}

struct Hearing {
    double rate;
    int offset;
};
// 150 samples is just under one hop of 160, so the delayed speech lines up with neither the mel
// hops nor the encoder frames.
constexpr Hearing hearings[] = {{16000, 0}, {44100, 0}, {16000, 150}};

// Strictly rising bands are also distinct, so no two tones of the code share a mel band and a
// token can be told from its bands.
TEST(CodedStreamingFixture, ToneBandsAreDistinctAndRising) {
    const auto& bands = codedToneBands();
    for (std::size_t i = 1; i < bands.size(); ++i) EXPECT_GT(bands[i], bands[i - 1]) << i;
    EXPECT_EQ(melBandOfTone(400), bands[0]);
}

TEST(CodedStreamingFixture, EndOfUtteranceWindowsReadThePlantedTokens) {
    CodedSpeech speech;
    // The repeated 5 must come back twice, and the marker must appear among the tokens in its
    // place. The long quiet end keeps the last tokens out of the incomplete window that the loop
    // below leaves undecoded.
    speech.quiet(2).ordinalTokens({5, 5, 900}).quiet(1).ordinalToken(1023).quiet(2).marker(CodedEou::eouId).quiet(3);
    speech.ordinalTokens({7, 8}).quiet(17);
    for (const auto size : sonavox::allCases<sonavox::StreamingChunkSize>()) {
        TemporaryDirectory folder;
        CodedEou(size).write(folder.path());
        const auto encoder = MLModel::load(folder / "streaming_encoder.mlmodelc");
        const auto chunk = static_cast<std::size_t>(sonavox::chunkSamples(size));
        const auto shift = static_cast<std::size_t>(sonavox::shiftSamples(size));
        // Windows start a shift apart but are a chunk long. Only the first `valid` output frames
        // of each are read, or frames shared by two windows would give their tokens twice.
        const std::int64_t valid = sonavox::validOutputLen(size);
        for (const auto& hearing : hearings) {
            SCOPED_TRACE(::testing::Message() << sonavox::durationMs(size) << " ms at " << hearing.rate << " Hz, offset "
                                              << hearing.offset);
            const auto samples = heard(speech, hearing.rate, hearing.offset);
            auto mel = frontEnd();
            // Each hearing starts from fresh caches and a length of 0. State left from the hearing
            // before would belong to other audio.
            Features caches{{"pre_cache", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, sonavox::preCacheSize(size)}, MLMultiArrayDataType::float32)},
                            {"cache_last_channel", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{17, 1, 70, 512}, MLMultiArrayDataType::float32)},
                            {"cache_last_time", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{17, 1, 512, 8}, MLMultiArrayDataType::float32)},
                            {"cache_last_channel_len", int32Scalar(0)}};
            std::vector<int> tokens;
            int windows = 0;
            for (std::size_t start = 0; start + chunk <= samples.size(); start += shift, ++windows) {
                const auto flat = mel.computeFlat(std::span(samples).subspan(start, chunk), 0);
                // A copy, so that `caches` holds nothing but the state handed from window to
                // window while the audio goes only into this call.
                auto inputs = caches;
                inputs.insert_or_assign("audio_signal", floats({1, 128, flat.numFrames}, flat.mel));
                inputs.insert_or_assign("audio_length", int32Scalar(flat.melLength));
                const auto output = encoder->prediction(MLDictionaryFeatureProvider(inputs));
                // Each output cache becomes the input of the same role for the next window. All
                // four must move on together, as the test after this one shows what a single cache
                // out of step does.
                for (const auto& [input, name] : {std::pair{"pre_cache", "new_pre_cache"},
                                                  {"cache_last_channel", "new_cache_last_channel"},
                                                  {"cache_last_time", "new_cache_last_time"},
                                                  {"cache_last_channel_len", "new_cache_last_channel_len"}}) {
                    caches.insert_or_assign(input, output->multiArray(name));
                }
                const auto found = flaggedTokens(*output->multiArray("encoded_output"), 0, valid);
                tokens.insert(tokens.end(), found.begin(), found.end());
            }
            EXPECT_EQ(tokens, (std::vector<int>{5, 5, 900, 1023, CodedEou::eouId, 7, 8}));
            // The coded encoder raises this length by one per window, so it equals the number of
            // windows only if the cache was handed on every time.
            EXPECT_EQ(caches.at("cache_last_channel_len").multiArrayValue()->get(0), windows);
        }
    }
}

// Shows that the coded model really checks its caches, so that a cache handled wrongly by an
// engine surfaces as missing tokens rather than passing unnoticed.
TEST(CodedStreamingFixture, EndOfUtteranceCachesRefuseAWindowDecodedTwice) {
    CodedSpeech speech;
    speech.ordinalTokens({3, 4}).quiet(16);
    TemporaryDirectory folder;
    CodedEou(sonavox::StreamingChunkSize::ms1280).write(folder.path());
    const auto encoder = MLModel::load(folder / "streaming_encoder.mlmodelc");
    auto mel = frontEnd();
    const auto samples = speech.samples();
    const auto flat = mel.computeFlat(std::span(samples).subspan(0, 20480), 0);
    Features inputs{{"audio_signal", floats({1, 128, flat.numFrames}, flat.mel)},
                    {"audio_length", int32Scalar(flat.melLength)},
                    {"pre_cache", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, 16}, MLMultiArrayDataType::float32)},
                    {"cache_last_channel", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{17, 1, 70, 512}, MLMultiArrayDataType::float32)},
                    {"cache_last_time", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{17, 1, 512, 8}, MLMultiArrayDataType::float32)},
                    {"cache_last_channel_len", int32Scalar(0)}};
    const auto first = encoder->prediction(MLDictionaryFeatureProvider(inputs));
    EXPECT_EQ(flaggedTokens(*first->multiArray("encoded_output"), 0, 16), (std::vector<int>{3, 4}));
    // Only the time cache moves on; the audio and the other caches stay those of the first window.
    // The model then finds a window that does not follow its cache and flags no token.
    inputs.insert_or_assign("cache_last_time", first->multiArray("new_cache_last_time"));
    const auto again = encoder->prediction(MLDictionaryFeatureProvider(inputs));
    EXPECT_TRUE(flaggedTokens(*again->multiArray("encoded_output"), 0, 16).empty());
}

TEST(CodedStreamingFixture, NemotronChunksReadThePlantedTokensBehindTheMelCache) {
    CodedSpeech speech;
    speech.quiet(1);
    // Every third token is 11, so the same id recurs with others between. A quiet frame follows
    // only the odd tokens, which gives both tokens back to back and tokens with a gap.
    for (int i = 0; i < 40; ++i) speech.ordinalToken(i % 3 == 0 ? 11 : 100 + i).quiet(i % 2);
    speech.quiet(30);
    std::vector<int> planted = speech.ids();
    for (const auto size : sonavox::allCases<sonavox::NemotronChunkSize>()) {
        TemporaryDirectory folder;
        const CodedNemotron set(size);
        set.write(folder.path());
        const auto encoder = MLModel::load(folder / "encoder/encoder_int8.mlmodelc");
        // The encoder input is the chunk's mel frames behind 9 frames kept from before it. A chunk
        // of 7 encoder frames, for example, has 56 mel frames, an input of 65 and 56 * 160 = 8960
        // samples.
        const std::int64_t chunkMel = set.chunkFrames() * 8, total = chunkMel + 9;
        const auto chunk = static_cast<std::size_t>(chunkMel * 160);
        for (const auto& hearing : hearings) {
            SCOPED_TRACE(::testing::Message() << sonavox::rawValue(size) << " ms at " << hearing.rate << " Hz, offset "
                                              << hearing.offset);
            const auto samples = heard(speech, hearing.rate, hearing.offset);
            const sonavox::NemotronMelExtractor extractor(128);
            Features caches{{"cache_channel", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2, 4, 8}, MLMultiArrayDataType::float32)},
                            {"cache_time", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2, 8, 4}, MLMultiArrayDataType::float32)},
                            {"cache_len", int32Scalar(1)}};
            // Nine frames for each of 128 bands, band by band. Zeros stand in for the past before
            // the first chunk.
            std::vector<float> melCache(128 * 9, 0.0f);
            std::vector<int> tokens;
            for (std::size_t start = 0; start + chunk <= samples.size(); start += chunk) {
                const auto mel = extractor.melSpectrogram(std::span(samples).subspan(start, chunk));
                const auto frames = mel->shape()[2];
                auto input = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, total}, MLMultiArrayDataType::float32);
                // The order of the three inner loops matters: the cache is copied into the input
                // before it is overwritten with the end of this chunk. The other way round, the
                // chunk would be preceded by its own last frames. That end is counted back from
                // the extractor's own frame count, which may differ from chunkMel and must be at
                // least 9.
                for (std::int64_t m = 0; m < 128; ++m) {
                    for (std::int64_t j = 0; j < 9; ++j) input->set({0, m, j}, melCache[m * 9 + j]);
                    for (std::int64_t j = 0; j < chunkMel; ++j) input->set({0, m, 9 + j}, mel->get({0, m, j}));
                    for (std::int64_t j = 0; j < 9; ++j) melCache[m * 9 + j] = static_cast<float>(mel->get({0, m, frames - 9 + j}));
                }
                auto inputs = caches;
                inputs.insert_or_assign("mel", input);
                inputs.insert_or_assign("mel_length", int32Scalar(total));
                const auto output = encoder->prediction(MLDictionaryFeatureProvider(inputs));
                caches = {{"cache_channel", output->multiArray("cache_channel_out")},
                          {"cache_time", output->multiArray("cache_time_out")},
                          {"cache_len", output->multiArray("cache_len_out")}};
                const auto found = flaggedTokens(*output->multiArray("encoded"), 0, set.chunkFrames());
                tokens.insert(tokens.end(), found.begin(), found.end());
            }
            EXPECT_EQ(tokens, planted);
        }
    }
}

// The unified front end: the window's log-mel standardised per band over its valid frames.
std::shared_ptr<MLMultiArray> standardisedMel(std::span<const float> window, std::int64_t validCount,
                                              std::int64_t& validFrames) {
    auto mel = frontEnd();
    // A centred transform has one frame more than there are whole hops: 240000 samples give 1501
    // frames.
    const auto totalFrames = static_cast<int>(window.size() / 160 + 1);
    const auto flat = mel.computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, totalFrames);
    // Only frames backed by real audio count: 239360 samples give 1496 of the 1501. The zero
    // padding after them would otherwise pull the mean and deviation of each band.
    validFrames = std::min<std::int64_t>(totalFrames, validCount / 160);
    auto out = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, totalFrames}, MLMultiArrayDataType::float32);
    // With less than one hop of audio there is nothing to average, and the divisions below would
    // be by zero.
    if (validFrames < 1) return out;
    for (int m = 0; m < 128; ++m) {
        float sum = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) sum += flat.mel[t * 128 + m];
        const float mean = sum / static_cast<float>(validFrames);
        float squares = 0;
        for (std::int64_t t = 0; t < validFrames; ++t) squares += (flat.mel[t * 128 + m] - mean) * (flat.mel[t * 128 + m] - mean);
        // The sample deviation, divided by n - 1, with a divisor of 1 for a single frame. The
        // added 1e-5 keeps a band that never changes from dividing by zero.
        const float std = std::sqrt(squares / static_cast<float>(validFrames > 1 ? validFrames - 1 : 1)) + 1e-5f;
        // The source is ordered frame by frame and the encoder input band by band, so the indices
        // swap here. Frames from validFrames on are not written.
        for (std::int64_t t = 0; t < validFrames; ++t) out->set({0, m, t}, (flat.mel[t * 128 + m] - mean) / std);
    }
    return out;
}

// Decodes samples [start, end) as one window padded with zeros and returns the tokens of output
// frames [firstFrame, endFrame), counted from the window's start and not from the recording's.
std::vector<int> unifiedTokens(const MLModel& encoder, std::span<const float> samples, std::int64_t start,
                               std::int64_t end, std::int64_t windowSamples, std::int64_t firstFrame,
                               std::int64_t endFrame) {
    std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
    // The range must lie within `samples` and be no longer than windowSamples, since the copy does
    // not check either.
    std::copy(samples.begin() + start, samples.begin() + end, window.begin());
    std::int64_t validFrames = 0;
    const auto mel = standardisedMel(window, end - start, validFrames);
    const auto output = encoder.prediction(
        MLDictionaryFeatureProvider({{"mel", mel}, {"mel_length", int32Scalar(validFrames)}}));
    const auto length = static_cast<std::int64_t>(output->multiArray("encoder_length")->get(0));
    // The encoder's own length caps the range, so callers may pass an upper limit.
    return flaggedTokens(*output->multiArray("encoder"), firstFrame, std::min(endFrame, length));
}

CodedSpeech unifiedSpeech(int seconds) {
    CodedSpeech speech;
    int id = 0;
    // 12.5 frames make a second, so 30 s asks for 375 - 4 = 371 frames. The length is tested only
    // between blocks, so the speech usually runs somewhat past that.
    while (speech.frameCount() < seconds * 25 / 2 - 4) {
        speech.calibration().quiet(1);
        // The gaps alternate between one and two quiet frames, 30 in a block. Ids count on across
        // blocks, so a token lost or repeated at a seam shifts the sequence and shows.
        for (int i = 0; i < 20; ++i) speech.ordinalToken(id++ % 1000).quiet(1 + i % 2);
    }
    return speech.quiet(4);
}

TEST(CodedStreamingFixture, UnifiedOfflineWindowsReadThePlantedTokens) {
    const auto speech = unifiedSpeech(30);
    TemporaryDirectory folder;
    CodedUnified().write(folder.path());
    const auto encoder = MLModel::load(folder / "parakeet_unified_encoder_int8.mlmodelc");
    const sonavox::UnifiedBatchLayout layout{{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10}};
    for (const auto& hearing : hearings) {
        SCOPED_TRACE(::testing::Message() << hearing.rate << " Hz, offset " << hearing.offset);
        const auto samples = heard(speech, hearing.rate, hearing.offset);
        const auto total = static_cast<std::int64_t>(samples.size());
        const auto starts = layout.chunkStarts(total);
        // Three windows give two seams, so the middle one is joined on both sides.
        ASSERT_EQ(starts.size(), 3u);
        std::vector<int> tokens;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // Each window from the end of the previous one's frames, as the seams merge.
            const std::int64_t end = std::min(total, starts[i] + 239360);
            // The overlap with the previous window in whole frames. Starts 207360 samples apart
            // would overlap by 32000 samples, so reading would begin at frame 25.
            const std::int64_t from = i == 0 ? 0 : (starts[i - 1] + 239360 - starts[i]) / 1280;
            // The audio fills 239360 of the window's 240000 samples. 188 is merely an upper limit
            // for its 187 frames.
            const auto found = unifiedTokens(*encoder, samples, starts[i], end, 240000, from, 188);
            tokens.insert(tokens.end(), found.begin(), found.end());
        }
        EXPECT_EQ(tokens, speech.ids());
    }
}

TEST(CodedStreamingFixture, UnifiedStreamingWindowsOfEveryPresetReadThePlantedTokens) {
    const auto speech = unifiedSpeech(12);
    for (const auto& config : {sonavox::UnifiedConfig{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10},
                               sonavox::UnifiedConfig{70, 7, 7, 16000, 1280, 128, 2, 640, 1024, 10},
                               sonavox::UnifiedConfig{70, 2, 2, 16000, 1280, 128, 2, 640, 1024, 10},
                               sonavox::UnifiedConfig{70, 7, 1, 16000, 1280, 128, 2, 640, 1024, 10}}) {
        TemporaryDirectory folder;
        // Only the streaming encoder of this preset is loaded, so the set is written with an empty
        // list of offline encoders.
        CodedUnified().offlineEncoders({}).streamingEncoder(config, sonavox::UnifiedEncoderPrecision::fp16).write(folder.path());
        const auto encoder = MLModel::load(
            folder / sonavox::ModelNames::ParakeetUnified::streamingEncoderFile(sonavox::UnifiedEncoderPrecision::fp16,
                                                                                config.contextSuffix()));
        for (const auto& hearing : hearings) {
            SCOPED_TRACE(::testing::Message() << config.contextSuffix() << " at " << hearing.rate << " Hz, offset "
                                              << hearing.offset);
            const auto samples = heard(speech, hearing.rate, hearing.offset);
            const auto total = static_cast<std::int64_t>(samples.size());
            sonavox::UnifiedStreamingWindower windower(config);
            std::vector<int> tokens;
            // The whole recording is offered from the first call, so the windower alone decides
            // how it is divided, and the loop ends when it has no further plan.
            while (const auto plan = windower.nextWindow(total, true)) {
                // Frames of right context are heard but not yet read: a window of 90 frames with 7
                // of right context yields 83. A later window reads them with more audio behind
                // them.
                const std::int64_t validFrames = (plan->endSample - plan->startSample) / 1280 - plan->rightContextFrames;
                // The first frame to read is turned from a position in the recording into one in
                // the window: with 100 frames decoded and a window starting at frame 30, reading
                // starts at 70 and skips the left context.
                const auto found = unifiedTokens(*encoder, samples, plan->startSample, plan->endSample,
                                                 config.windowSamples(), windower.decodedFrames - plan->startFrame,
                                                 validFrames);
                tokens.insert(tokens.end(), found.begin(), found.end());
                // Advanced only after the read above, which still needs the old value. The maximum
                // keeps the position from moving back and giving tokens twice, and the windower
                // plans its next window from it.
                windower.decodedFrames = std::max(windower.decodedFrames, plan->startFrame + validFrames);
            }
            EXPECT_EQ(tokens, speech.ids());
        }
    }
}

}  // namespace
}  // namespace testsupport
