#pragma once

#include <optional>

#include "Sonavox/Diarizer/Core/DiarizationResult.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Sonavox/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Whole-recording speaker diarization with the clustering pipeline: segmentation and embedding
// extraction side by side (`prepare`), then clustering and reconstruction into speaker segments
// (`cluster`). One manager serves one caller at a time.
class OfflineDiarizerManager {
public:
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::default_());

    // Installs an already loaded model set in place of any earlier one.
    void initialize(OfflineDiarizerModels models);

    // Clusters a finished preparation into speaker segments "S1", "S2" ..., with the speaker
    // database, the chunk embeddings when the configuration exposes them, and the timings.
    // OfflineDiarizationError::modelNotLoaded without models, noSpeechDetected without embeddings.
    // Can run any number of times on one preparation.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

private:
    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace sonavox
