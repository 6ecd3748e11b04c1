/*
 * Pads samples to the fixed window, turns them into mel features, runs the encoder and checks its
 * outputs before anything reads them.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncodedWindow.hpp"

#include <algorithm>
#include <vector>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncoderFeatureProvider.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

UnifiedEncodedWindow UnifiedEncodedWindow::encode(const platform::coreml::MLModel& encoder,
                                                  const UnifiedMelExtractor& extractor, std::span<const float> samples) {
    // `samples` must not be longer than the extractor's window, since the copy does not check.
    std::vector<float> window(static_cast<std::size_t>(extractor.windowSamples), 0.0f);
    std::copy(samples.begin(), samples.end(), window.begin());
    // The unpadded count is passed so that padding stays out of the feature statistics.
    const auto [mel, length] = extractor.features(window, static_cast<std::int64_t>(samples.size()));
    const auto output = encoder.prediction(UnifiedEncoderFeatureProvider(mel, length));
    auto encoded = output->multiArray("encoder");
    const auto encodedLength = output->multiArray("encoder_length");
    if (!encoded || !encodedLength || encodedLength->count() == 0 || encoded->shape().size() != 3)
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    // The decoder uses this count as its loop bound, so it must not exceed the T frames present.
    const auto frames = std::clamp<std::int64_t>(static_cast<std::int64_t>(encodedLength->get(0)), 0, encoded->shape()[2]);
    return {std::move(encoded), frames};
}

}  // namespace sonavox
