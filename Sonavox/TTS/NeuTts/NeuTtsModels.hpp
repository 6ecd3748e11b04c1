#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

class NeuTtsBpeTokenizer;

// The NeuTTS engine's loaded model set: the language model's prefill and stateful decode, the
// codec decoder, the tokenizer, and the repository folder that holds the stored voices' speaker
// references. Immutable; every synthesis reads the same value.
struct NeuTtsModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;

    // Finds the repository in `directory`/"neutts-2e" (default root: the synthesis cache +
    // "Models") or downloads it from the hub, fetching the speaker references that are missing or
    // do not decode, then loads the three models and the tokenizer. Errors pass unchanged; a
    // speaker reference that does not decode is never written.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory,
                             const DownloadProgressHandler& progressHandler, std::stop_token stop = {});

    static const AppLogger& logger();
};

}  // namespace sonavox
