#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlanto::core {

// One file to download into the models folder.
struct ModelFile {
    // Relative to the models folder, sub-folders separated by "/"; never absolute, never "..".
    std::string path;
    std::string url;
    // 64 lower-case hexadecimal digits.
    std::string sha256;
    std::int64_t size = 0;
    // The model the file belongs to; "qwen" marks the local formatter's model.
    std::string group;

    bool operator==(const ModelFile&) const = default;
};

// What the application downloads: the shipped "model-manifest.json".
struct ModelManifest {
    std::int64_t version = 1;
    std::vector<ModelFile> files;

    // The manifest in the core's resource bundle; throws `VoiceError` "Modellverzeichnis fehlt im
    // Paket." when it is not there, and the reading or decoding error when it cannot be read.
    static ModelManifest bundled();

    bool operator==(const ModelManifest&) const = default;
};

void to_json(nlohmann::json& json, const ModelFile& file);
// Fails for a missing key, a wrong type, an invalid URL, a path that is absolute or has a "..", or a
// size below 0 or above 1 TiB.
void from_json(const nlohmann::json& json, ModelFile& file);
void to_json(nlohmann::json& json, const ModelManifest& manifest);
void from_json(const nlohmann::json& json, ModelManifest& manifest);

}  // namespace parlanto::core
