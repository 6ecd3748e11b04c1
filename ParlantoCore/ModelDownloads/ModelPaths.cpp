/*
 * Builds the fixed locations of the model files, each held in a function-local static that is
 * initialised once on the first call, even with several threads, so callers share one object by
 * reference.
 */
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"

#include "platform/Foundation/FileManager.hpp"

namespace parlanto::core {

const std::filesystem::path& ModelPaths::support() {
    static const std::filesystem::path path =
        platform::foundation::FileManager::requiredApplicationSupportDirectory() / "Parlanto";
    return path;
}

const std::filesystem::path& ModelPaths::models() {
    // Calling `support()` on first use makes the parent path ready in time, with no dependence on
    // the order in which source files are initialised.
    static const std::filesystem::path path = support() / "Models";
    return path;
}

const std::filesystem::path& ModelPaths::speech() {
    static const std::filesystem::path path = models() / "parakeet";
    return path;
}

const std::filesystem::path& ModelPaths::activity() {
    static const std::filesystem::path path = models() / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    return path;
}

const std::filesystem::path& ModelPaths::formatter() {
    static const std::filesystem::path path = models() / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
    return path;
}

}  // namespace parlanto::core
