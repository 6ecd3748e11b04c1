#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include <utility>

#include "Sonavox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox {

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    if (platform::foundation::ProcessInfo::operatingSystemVersion().majorVersion == 14) {
        logger_.warning(
            "macOS 14 has a known Apple BNNS bug that can crash offline diarization (EXC_BAD_ACCESS in libBNNS) when "
            "predictions run on the BNNS CPU path. Reproduced 1200/1200 with .cpuAndNeuralEngine on hosts without an "
            "ANE; serialization does not help. GPU-enabled routing (.all) is reported to stop reproduction but is "
            "unverified. Fixed in macOS 15.");
    }
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return OfflineClusteringStage::cluster(prepared, config_, *models_, logger_);
}

}  // namespace sonavox
