#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/VAD/Fsmn/FsmnVadModels.hpp"
#include "Sonavox/VAD/Fsmn/FsmnVadSegment.hpp"

namespace sonavox {

// Offline voice activity detection with the FSMN models: silence probabilities for every 10 ms
// frame, turned into speech segments by a windowed decision with hysteresis. Detections hold
// no state of their own and may run from several threads at once.
class FsmnVadManager {
public:
    explicit FsmnVadManager(FsmnVadModels models);

    // Downloads the models when needed and loads them.
    static FsmnVadManager load(const DownloadProgressHandler& progressHandler = {});

    // The speech segments of an audio file, converted to 16 kHz mono first.
    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL) const;
    // The speech segments of 16 kHz mono samples.
    std::vector<FsmnVadSegment> detect(std::span<const float> audio) const;

private:
    std::vector<float> silenceProbabilities(std::span<const float> audio) const;
    std::vector<float> chunkSilence(std::span<const float> chunk) const;
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

    const FsmnVadModels models_;
};

}  // namespace sonavox
