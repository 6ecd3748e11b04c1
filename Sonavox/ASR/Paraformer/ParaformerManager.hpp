#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/ASR/Paraformer/ParaformerModels.hpp"
#include "Sonavox/ASR/Paraformer/TimestampedSegment.hpp"

namespace platform::coreml {
class MLMultiArray;
}

namespace sonavox {

// The Paraformer Mandarin recogniser: one buffer of 16 kHz mono audio (or a file) in a single
// non-autoregressive pass: features, encoder rows, integrate-and-fire weights condensed into one
// acoustic embedding per token, and the decoder scoring every token slot at once. Timed segments
// are estimated from the weights and the audio's energy. A manager holds no mutable state; its
// calls may run from several threads at once. Inputs beyond 512 feature frames are cut there.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    static ParaformerManager load(ParaformerPrecision precision, const DownloadProgressHandler& progressHandler = {});

    // Model outputs that are missing, or smaller or of another type than the engine reads, are
    // `ASRError::processingFailed`; conversion errors pass unchanged.
    std::string transcribe(const std::filesystem::path& audioURL) const;
    std::string transcribe(std::span<const float> audio) const;
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL) const;
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio) const;

    // The indices at which the running sum of `alphas` reaches `threshold`, 1 taken off at each.
    static std::vector<int> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold);
    // The root mean square of every whole hop of samples; empty when one hop holds all of them.
    static std::vector<float> energyEnvelope(std::span<const float> audio, double sampleRate, double hopSec);
    // A centred moving average over `window` values, cut at the ends.
    static std::vector<float> smooth(const std::vector<float>& values, int window);
    // The value at index trunc((count - 1) × q) of the sorted values (NaN sorted last); 0 when empty.
    static float percentile(std::vector<float> values, float q);

private:
    struct Pass {
        std::shared_ptr<platform::coreml::MLMultiArray> logits;
        std::int64_t tokenCount;
        std::vector<float> alphas;
    };

    // The pass up to the decoder; none when no token fired.
    std::optional<Pass> run(std::span<const float> audio) const;
    std::shared_ptr<platform::coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::shared_ptr<platform::coreml::MLMultiArray> runEncoder(const platform::coreml::MLMultiArray& features,
                                                               std::int64_t validLen, int bucket) const;
    std::vector<float> runCifAlphas(const std::shared_ptr<platform::coreml::MLMultiArray>& encOut,
                                    std::int64_t validLen) const;
    static std::vector<std::vector<float>> rows(const platform::coreml::MLMultiArray& array, std::int64_t count, int dim);
    std::shared_ptr<platform::coreml::MLMultiArray> runDecoder(const std::vector<std::vector<float>>& encRows,
                                                               std::int64_t validLen,
                                                               const std::vector<std::vector<float>>& embeds,
                                                               std::int64_t tokenCount) const;
    std::string decode(const platform::coreml::MLMultiArray& logits, std::int64_t tokenCount) const;
    std::vector<TimestampedSegment> decodeWithTimestamps(const platform::coreml::MLMultiArray& logits,
                                                         std::int64_t tokenCount, const std::vector<float>& alphas,
                                                         std::span<const float> audio) const;

    ParaformerModels models_;
};

}  // namespace sonavox
