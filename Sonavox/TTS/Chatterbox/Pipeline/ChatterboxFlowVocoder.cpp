/*
 * Turns speech tokens into audio samples in two model runs. The flow stage joins the voice's
 * prompt tokens with the new ones and predicts a mel for both; the vocoder stage drops the
 * prompt's frames, moves the new ones to the front and predicts samples, which are then trimmed
 * and faded in. Inputs are padded to fixed bucket sizes, with two mel frames per token throughout.
 * Both stages draw from one generator, so changing the order or number of draws changes the audio
 * for a given seed.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::ChatterboxFlowVocoder {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t melChannels = 80;
constexpr std::int64_t samplesPerFrame = ChatterboxConstants::samplesPerMelFrame;
// One unit in the last place below single-precision pi.
const float pi = std::bit_cast<float>(0x40490FDAu);

std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

// Turns a missing output into an error carrying the caller's message, so the result can be
// dereferenced without a test.
std::shared_ptr<MLMultiArray> output(const platform::coreml::MLFeatureProvider& result, const char* name, const char* missing) {
    auto found = ChatterboxMLSupport::outputArray(result, name);
    if (!found) throw ChatterboxError::processingFailed(missing);
    return found;
}

}  // namespace

std::shared_ptr<MLMultiArray> runFlow(const platform::coreml::MLModel& flow, const ChatterboxTables::Direz& voice,
                                      std::span<const std::int64_t> speechTokens, Buckets buckets, SplitMix64& rng) {
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    const auto total = promptCount + static_cast<std::int64_t>(speechTokens.size());
    // The copies below write without bounds checks and rely on this test. 250 prompt tokens and
    // 100 new ones make 350, which needs 350 token slots and 700 mel frames.
    if (total > buckets.flowTokenBucket || 2 * total > buckets.melFrameBucket || voice.promptFeat.cols != melChannels ||
        voice.promptFeat.rows > buckets.melFrameBucket) {
        throw ChatterboxError::processingFailed("flow input exceeds its buckets");
    }
    auto tokens = array({1, buckets.flowTokenBucket}, MLMultiArrayDataType::int32);
    auto* ids = tokens->data<std::int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), ids);
    for (std::size_t i = 0; i < speechTokens.size(); ++i) ids[promptCount + static_cast<std::int64_t>(i)] = static_cast<std::int32_t>(speechTokens[i]);

    auto promptFeat = array({1, buckets.melFrameBucket, melChannels});
    // The prompt features are laid out frame by frame, unlike z, which is channel by channel. One
    // flat copy works because the column count was checked to equal melChannels.
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->data<float>());
    auto embedding = array({1, static_cast<std::int64_t>(voice.embedding.size())});
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->data<float>());

    auto z = array({1, melChannels, buckets.melFrameBucket});
    auto* noise = z->data<float>();
    for (std::int64_t channel = 0; channel < melChannels; ++channel) {
        float* row = noise + channel * buckets.melFrameBucket;
        // Only the 2 * total frames in use get noise, so the number of draws depends on the token
        // count and not on the bucket. Frames beyond them stay as allocated.
        for (std::int64_t frame = 0; frame < 2 * total; ++frame) row[frame] = static_cast<float>(rng.nextGaussian());
    }

    // token_len counts prompt and new tokens together; prompt_len says how many of them belong to
    // the voice.
    const MLDictionaryFeatureProvider inputs({{"tokens", tokens},
                                              {"token_len", ChatterboxMLSupport::int32Scalar(total)},
                                              {"prompt_len", ChatterboxMLSupport::int32Scalar(promptCount)},
                                              {"prompt_feat", promptFeat},
                                              {"embedding", embedding},
                                              {"z", z}});
    return output(*flow.prediction(inputs), "mel", "flow output missing");
}

std::vector<float> runVocoder(const platform::coreml::MLModel& vocoder, const MLMultiArray& mel, std::int64_t promptTokens,
                              std::int64_t melFrames, Buckets buckets, SplitMix64& rng) {
    const auto x = ChatterboxMLSupport::floatBuffer(mel);
    const std::int64_t promptFrames = 2 * promptTokens;
    // The first test covers reading a full bucket-wide row for each channel, the second keeps the
    // shifted copy inside its row.
    if (static_cast<std::int64_t>(x.size()) < melChannels * buckets.melFrameBucket || promptFrames + melFrames > buckets.melFrameBucket) {
        throw ChatterboxError::processingFailed("flow mel holds " + std::to_string(x.size()) + " values, fewer than " +
                                                std::to_string(melChannels * buckets.melFrameBucket));
    }
    auto melInput = array({1, melChannels, buckets.melFrameBucket});
    auto* frames = melInput->data<float>();
    for (std::int64_t channel = 0; channel < melChannels; ++channel) {
        // Each channel's row is shifted left past the prompt: with 250 prompt tokens, frame 500 of
        // the flow's mel becomes frame 0 of the vocoder's input.
        const float* from = x.data() + channel * buckets.melFrameBucket + promptFrames;
        std::copy(from, from + melFrames, frames + channel * buckets.melFrameBucket);
    }

    const auto harmonics = ChatterboxConstants::hiftHarmonics;
    auto phases = array({1, harmonics, 1});
    auto* phase = phases->data<float>();
    // Starts at 1, so element 0 gets no draw. A draw of 0.25 gives 0.25 * 2 * pi - pi, which is
    // -pi / 2.
    for (std::int64_t h = 1; h < harmonics; ++h) phase[h] = static_cast<float>(rng.nextDouble()) * 2.0f * pi - pi;

    auto noise = array({1, harmonics, buckets.melFrameBucket * samplesPerFrame});
    auto* values = noise->data<float>();
    // Fills the whole bucket whatever melFrames is, so unlike the flow noise this takes the same
    // number of draws for every text length.
    for (std::int64_t i = 0; i < noise->count(); ++i) values[i] = static_cast<float>(rng.nextGaussian());

    const MLDictionaryFeatureProvider inputs({{"mel", melInput}, {"phase_vec", phases}, {"noise", noise}});
    auto samples = ChatterboxMLSupport::floatBuffer(*output(*vocoder.prediction(inputs), "audio", "vocoder output missing"));
    shapeOutput(samples, melFrames);
    return samples;
}

// Fields are written as each stage ends, so if the vocoder throws, flowSeconds is already set
// while the samples and token count are untouched. The token count leaves out the prompt, and each
// time includes building that stage's inputs.
void render(const platform::coreml::MLModel& flow, const platform::coreml::MLModel& vocoder, const ChatterboxTables::Direz& voice,
            std::span<const std::int64_t> speechTokens, Buckets buckets, SplitMix64& rng, ChatterboxSynthesisResult& result) {
    using Clock = std::chrono::steady_clock;
    const auto tokens = static_cast<std::int64_t>(speechTokens.size());
    const auto flowStart = Clock::now();
    const auto mel = runFlow(flow, voice, speechTokens, buckets, rng);
    result.flowSeconds = std::chrono::duration<double>(Clock::now() - flowStart).count();
    const auto vocoderStart = Clock::now();
    result.samples = runVocoder(vocoder, *mel, static_cast<std::int64_t>(voice.promptTokens.size()), 2 * tokens, buckets, rng);
    result.vocoderSeconds = std::chrono::duration<double>(Clock::now() - vocoderStart).count();
    result.speechTokenCount = tokens;
}

void shapeOutput(std::vector<float>& samples, std::int64_t melFrames) {
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(melFrames, 0) * samplesPerFrame);
    // Only ever shortens: a vocoder output below the limit keeps its length and is not padded.
    if (samples.size() > limit) samples.resize(limit);
    const auto count = samples.size();
    std::fill_n(samples.begin(), std::min<std::size_t>(count, samplesPerFrame), 0.0f);
    // With 1440 samples, 0 to 479 are silent, 480 to 959 are faded and the rest is unchanged. With
    // 700, the second condition ends the fade at sample 699.
    for (std::size_t i = 0; i < samplesPerFrame && samplesPerFrame + i < count; ++i) {
        // A raised cosine: i = 0 gives cos(pi) and weight 0, i = 479 gives cos(0) and weight 1.
        // The 479 is one less than the samples per frame, so the two must change together.
        const float weight = 0.5f * (std::cos(static_cast<float>(i) * pi / -479.0f + pi) + 1.0f);
        samples[samplesPerFrame + i] *= weight;
    }
}

}  // namespace sonavox::ChatterboxFlowVocoder
