// The array work of one chunk: the mel cache in front of the encoder input, one-frame views of the
// encoder output for the step models, the decoder output's first step, token choice and timing
// pieces, and the settings read from the environment once per process. Arrays from models are read through their element type
// and strides; the arrays made here hold 32-bit floats.
#include <algorithm>
#include <mutex>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonavox/Shared/EnvironmentValues.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// The default threshold of 0 cannot be set through the environment, since processSettings accepts
// only values strictly between 0 and 1. A threshold of 0 therefore means that no usable value was
// given.
struct ProcessSettings {
    float threshold = 0;
    std::int64_t hangover = 2;
    bool biasLog = false;
    float rescueThreshold = 0.0025f;
    bool rescueEnabled = true;
};

// Guards cachedSettings, which the whole process shares. It is separate from a manager's mutex_,
// so the static getters below do not touch that lock.
std::mutex settingsMutex;
std::optional<ProcessSettings> cachedSettings;

// The first call reads the variables and later calls are answered from cachedSettings, until
// rereadEnvironmentSettings empties it. The lock is held during the read so that two first callers
// cannot build different copies. The result is returned by value and so survives a later reset of
// the cache.
ProcessSettings processSettings() {
    std::lock_guard lock(settingsMutex);
    if (!cachedSettings) {
        ProcessSettings settings;
        const auto threshold = envFloat("SONAVOX_VAD_RMS_THRESHOLD");
        // NaN is dropped as well, because comparisons with it are false. For example, 0.01 is
        // taken, while 0, 1 and 1.5 leave the threshold at 0.
        if (threshold && *threshold > 0 && *threshold < 1) settings.threshold = *threshold;
        const auto hangover = envInt("SONAVOX_VAD_HANGOVER_CHUNKS");
        // Zero and negative counts are ignored and leave the default of 2.
        if (hangover && *hangover > 0) settings.hangover = *hangover;
        const auto biasLog = environmentValue("SONAVOX_BIAS_LOG");
        // An unset or empty variable leaves logging off. The word is compared in lower case, so
        // "False" keeps it off while "TRUE" turns it on.
        settings.biasLog =
            biasLog && !biasLog->empty() && *biasLog != "0" && platform::foundation::lowercased(*biasLog) != "false";
        if (const auto value = environmentValue("SONAVOX_RESCUE_RMS_THRESHOLD")) {
            // A value that parses is taken as it is, without a range test; text that does not
            // parse leaves 0.0025 in place.
            if (const auto threshold = platform::foundation::parseFloat(*value)) settings.rescueThreshold = *threshold;
        }
        // The variable switches rescue off, so its sense is inverted here: "0", "false" and "no"
        // keep rescue enabled, while another value such as "1" disables it.
        if (const auto value = environmentValue("SONAVOX_DISABLE_BLANK_RESCUE")) {
            const auto lower = platform::foundation::lowercased(*value);
            settings.rescueEnabled = lower == "0" || lower == "false" || lower == "no";
        }
        cachedSettings = settings;
    }
    return *cachedSettings;
}

std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// Callers index shape()[1] and shape()[2] straight after this check, so it has to come first. The
// copies read entry 0 of the first axis, which is why that axis must not be empty; a larger first
// axis is accepted and its other entries are ignored.
void requireRank3(const MLMultiArray& array, const char* what) {
    if (array.shape().size() != 3 || array.shape()[0] < 1) {
        throw ASRError::processingFailed(std::string(what) + " is not a [1, N, M] array");
    }
}

// Copies the line of `source` [1, A, B] that runs along `lineAxis` (1 or 2) at `index` of the
// other axis into elements 0 ... of `target`, converting to float.
void copyLine(const MLMultiArray& source, int lineAxis, std::int64_t index, MLMultiArray& target, const char* what) {
    requireRank3(source, what);
    // Axis 0 is fixed at 0 and the remaining axes 1 and 2 add up to 3, so the subtraction yields
    // whichever one is not the line.
    const int otherAxis = 3 - lineAxis;
    const std::int64_t length = source.shape()[static_cast<std::size_t>(lineAxis)];
    // A target longer than the line is accepted, and its extra elements keep their old values. A
    // shorter one is refused before anything is written.
    if (index < 0 || index >= source.shape()[static_cast<std::size_t>(otherAxis)] || target.count() < length) {
        throw ASRError::processingFailed(std::string(what) + " has no step " + std::to_string(index) +
                                         " of the buffer's size");
    }
    // Writing through a raw pointer is correct only for gap-free 32-bit floats. For other targets
    // `out` stays null and put goes through set, which takes the element index.
    const bool targetPlain = target.dataType() == MLMultiArrayDataType::float32 && target.isContiguous();
    float* out = targetPlain ? target.data<float>() : nullptr;
    const auto put = [&](std::int64_t i, float value) { out ? void(out[i] = value) : target.set(i, value); };
    if (source.dataType() == MLMultiArrayDataType::float32) {
        const float* in = source.data<float>();
        // Strides are used because a model's array may have padding between rows. For shape [1, 3,
        // 4] with strides [12, 4, 1], lineAxis 1 and index 2, the base is 2 and the step is 4, so
        // elements 2, 6 and 10 are read.
        const std::int64_t step = source.strides()[static_cast<std::size_t>(lineAxis)];
        const std::int64_t base = index * source.strides()[static_cast<std::size_t>(otherAxis)];
        for (std::int64_t i = 0; i < length; ++i) put(i, in[base + i * step]);
        return;
    }
    // Other element types take this slower path, where get finds each element by its full index
    // and the value is converted to float.
    for (std::int64_t i = 0; i < length; ++i) {
        put(i, static_cast<float>(lineAxis == 1 ? source.get({0, i, index}) : source.get({0, index, i})));
    }
}

}  // namespace

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() { return processSettings().threshold; }

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() { return processSettings().hangover; }

bool StreamingNemotronMultilingualAsrManager::biasLogEnabled() { return processSettings().biasLog; }

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() { return processSettings().rescueThreshold; }

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() { return processSettings().rescueEnabled; }

// The variables are not read here; the next getter call does that. Settings already handed out are
// copies and do not change.
void StreamingNemotronMultilingualAsrManager::rereadEnvironmentSettings() {
    std::lock_guard lock(settingsMutex);
    cachedSettings.reset();
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCache(const MLMultiArray& chunkMel) const {
    Array melCache;
    NemotronMultilingualStreamingConfig config;
    {
        // The cache pointer and the config are taken under one lock so that they belong together.
        // The local pointer keeps the array alive while the copying runs without the lock.
        std::lock_guard lock(mutex_);
        melCache = melCache_, config = config_;
    }
    return prependMelCachePure(melCache.get(), chunkMel, config.totalMelFrames, config.melFeatures, config.preEncodeCache);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCache(const MLMultiArray& chunkMel) const {
    const auto config = this->config();
    return extractMelCachePure(chunkMel, config.melFeatures, config.preEncodeCache);
}

// Builds a [1, melFeatures, totalMelFrames] input with cached frames from column 0 and the chunk's
// frames from column preEncodeCache. The cache is written first, so the chunk's frames win where a
// longer cache reaches into their columns. A null cache skips the first part, and the chunk still
// starts at the same column.
std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const MLMultiArray* melCache, const MLMultiArray& chunkMel, std::int64_t totalMelFrames, std::int64_t melFeatures,
    std::int64_t preEncodeCache) {
    requireRank3(chunkMel, "The chunk's mel");
    auto input = floatArray({1, melFeatures, totalMelFrames});
    float* out = input->data<float>();
    const std::int64_t bins = std::min(melFeatures, chunkMel.shape()[1]);
    if (melCache) {
        requireRank3(*melCache, "The mel cache");
        const std::int64_t cached = std::min(melCache->shape()[2], totalMelFrames);
        const std::int64_t cacheBins = std::min(melFeatures, melCache->shape()[1]);
        for (std::int64_t f = 0; f < cacheBins; ++f) {
            // Row f of the cache starts at f times the cache's own frame count, whereas rows of
            // the output lie totalMelFrames apart.
            melCache->readFloats(f * melCache->shape()[2], std::span(out + f * totalMelFrames, static_cast<std::size_t>(cached)));
        }
    }
    const std::int64_t frames = chunkMel.shape()[2];
    // The chunk gets the columns that the cache's share leaves. With totalMelFrames 65 and
    // preEncodeCache 9 there is room for 56 frames: a chunk of 70 loses its last 14, and a chunk
    // of 40 fills columns 9 to 48.
    const std::int64_t fed = std::clamp<std::int64_t>(std::min(totalMelFrames - preEncodeCache, frames), 0, frames);
    for (std::int64_t f = 0; f < bins; ++f) {
        chunkMel.readFloats(f * frames, std::span(out + f * totalMelFrames + preEncodeCache, static_cast<std::size_t>(fed)));
    }
    return input;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray& chunkMel,
                                                                                          std::int64_t melFeatures,
                                                                                          std::int64_t preEncodeCache) {
    requireRank3(chunkMel, "The chunk's mel");
    const std::int64_t frames = chunkMel.shape()[2];
    // A chunk shorter than preEncodeCache gives a cache of just its own frames, so
    // prependMelCachePure must read the width from the cache's shape.
    const std::int64_t kept = std::clamp<std::int64_t>(preEncodeCache, 0, frames);
    auto cache = floatArray({1, melFeatures, kept});
    float* out = cache->data<float>();
    const std::int64_t bins = std::min(melFeatures, chunkMel.shape()[1]);
    for (std::int64_t f = 0; f < bins; ++f) {
        // Each row is read from its tail. With 56 frames and 9 kept, row 0 starts at frame 47 and
        // ends at frame 55.
        chunkMel.readFloats(f * frames + frames - kept, std::span(out + f * kept, static_cast<std::size_t>(kept)));
    }
    return cache;
}

// Takes frame t of a [1, features, frames] output by walking axis 1. The caller's buffer can be
// reused for each frame, which avoids the new array that extractEncoderStep makes.
void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& buffer, const MLMultiArray& encoded,
                                                              std::int64_t t) {
    copyLine(encoded, 1, t, buffer, "The encoder's \"encoded\"");
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderStep(const MLMultiArray& encoded,
                                                                                         std::int64_t t) {
    // The rank is checked here although copyLine checks it too, because shape()[1] is needed
    // earlier to size the new array.
    requireRank3(encoded, "The encoder's \"encoded\"");
    auto step = floatArray({1, encoded.shape()[1], 1});
    fillEncoderStep(*step, encoded, t);
    return step;
}

// The projection is laid out as [1, frames, features], the other way round from "encoded", so the
// line runs along axis 2.
void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& buffer, const MLMultiArray& projection,
                                                                  std::int64_t t) {
    copyLine(projection, 2, t, buffer, "The encoder's \"encoder_proj\"");
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(const MLMultiArray& projection,
                                                                                             std::int64_t t) {
    requireRank3(projection, "The encoder's \"encoder_proj\"");
    auto step = floatArray({1, 1, projection.shape()[2]});
    fillEncoderProjStep(*step, projection, t);
    return step;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(const MLMultiArray& output) {
    requireRank3(output, "The decoder's \"decoder_out\"");
    auto step = floatArray({1, output.shape()[1], 1});
    copyLine(output, 1, 0, *step, "The decoder's \"decoder_out\"");
    return step;
}

// Decodes the id on its own. A token the tokenizer reports as a language has that code put in
// angle brackets, so "en-US" becomes "<en-US>"; a token that yields neither a language nor text
// gives no piece.
std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(
    std::int64_t id, const NemotronMultilingualTokenizer& tokenizer) {
    const auto decoded = tokenizer.decode({id});
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (decoded.text.empty()) return std::nullopt;
    return decoded.text;
}

}  // namespace sonavox
