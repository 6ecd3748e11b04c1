#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

class ChatterboxTokenizer;

// The multilingual engine's loaded model set: the four models, the tokenizer, the tables and the
// default voice. Immutable; every synthesis reads the same value.
struct ChatterboxModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> flow;
    std::shared_ptr<platform::coreml::MLModel> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    ChatterboxTables tables;
    ChatterboxTables::Direz voice;
    std::filesystem::path repoDir;

    // Finds the set in `directory` (default: the synthesis cache's "Models") + "chatterbox-multilingual"
    // or downloads what is missing, loads the models and the auxiliary files, and repairs the
    // auxiliary files once when they fail to load. Hub, model and file errors pass unchanged.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    static const AppLogger& logger();
};

}  // namespace sonavox
