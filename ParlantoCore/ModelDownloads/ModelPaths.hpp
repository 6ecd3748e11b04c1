#pragma once

#include <filesystem>

namespace parlanto::core {

// Where the downloaded models live; computed once per process, nothing is created.
class ModelPaths {
public:
    // $XDG_DATA_HOME/Parlanto (default ~/.local/share/Parlanto; the temporary folder without a home).
    static const std::filesystem::path& support();
    // support/Models
    static const std::filesystem::path& models();
    // models/parakeet: the speech recogniser's model set.
    static const std::filesystem::path& speech();
    // models/vad/silero-vad-unified-256ms-v6.2.1.mlmodelc: the compiled voice-activity model.
    static const std::filesystem::path& activity();
    // models/Qwen3-4B-Instruct-2507-Q4_K_M.gguf: the local formatter's model.
    static const std::filesystem::path& formatter();
};

}  // namespace parlanto::core
