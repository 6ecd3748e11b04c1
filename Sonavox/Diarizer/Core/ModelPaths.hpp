#pragma once

#include <filesystem>

namespace sonavox {

// Where a segmentation-and-embedding model pair lies, for callers that keep their own copies.
// Not the dictation core's `parlanto::core::ModelPaths`.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;

    bool operator==(const ModelPaths&) const = default;
};

}  // namespace sonavox
