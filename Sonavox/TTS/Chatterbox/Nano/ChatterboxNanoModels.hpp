#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

class ChatterboxNanoTokenizer;

// The Nano engine's loaded model set for one output capacity. Immutable; every synthesis reads
// the same value.
struct ChatterboxNanoModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> flow;
    std::shared_ptr<platform::coreml::MLModel> vocoder;
    ChatterboxNanoOutputCapacity capacity;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Direz voice;
    std::filesystem::path repoDir;

    // As `ChatterboxModels::load`, from "chatterbox-nano", with the flow and vocoder of `capacity`.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory, ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    static const AppLogger& logger();
};

}  // namespace sonavox
