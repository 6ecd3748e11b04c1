/*
 * Runs audio through two Core ML models in turn, where the `features` output of the preprocessor
 * becomes the `feats` input of the network, and brings the resulting embedding to unit length. The
 * file overload of `embed` only converts the audio and then joins the span overload, which does
 * all the model work under `lock_`. Since both hand back unit vectors, `cosine` can leave out the
 * division by the norms.
 */
#include "Sonavox/Speaker/CampPlusEmbedder.hpp"

#include <algorithm>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/VDSPOperations.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;

}  // namespace

CampPlusEmbedder CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return CampPlusEmbedder(CampPlusModels::downloadAndLoad(progressHandler, stop));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) const {
    const std::lock_guard guard(lock_);
    auto waveform = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(audio.size())},
                                                   platform::coreml::MLMultiArrayDataType::float32);
    std::vector<float> scaled(audio.size());
    // Takes samples in [-1, 1] to the range of 16-bit integers: 0.5 becomes 16384.
    std::transform(audio.begin(), audio.end(), scaled.begin(), [](float x) { return x * 32768.0f; });
    waveform->writeFloats(0, scaled);
    const auto features =
        models_.preprocessor->prediction(platform::coreml::MLDictionaryFeatureProvider({{"waveform", waveform}}))
            ->multiArray("features");
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    const auto embedding =
        models_.model->prediction(platform::coreml::MLDictionaryFeatureProvider({{"feats", features}}))
            ->multiArray("embedding");
    if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");
    return VDSPOperations::l2Normalize(embedding->floats());
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioFile) const {
    // Conversion ends before the span overload takes `lock_`, so a slow file does not hold up
    // other callers' predictions.
    return embed(AudioConverter().resampleAudioFile(audioFile));
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    // Equals the cosine only for unit vectors: {3, 4} with itself gives 25, not 1.
    const std::size_t n = std::min(a.size(), b.size());
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace sonavox
