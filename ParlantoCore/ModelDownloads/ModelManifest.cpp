/*
 * Translates the model manifest between JSON and its structs and loads the shipped copy.
 * `ModelManifest::bundled` finds the resource, parses it and lets nlohmann's `get` call the
 * `from_json` overloads, first for the manifest and from there for each file entry. The checks on
 * paths, URLs and sizes run only during this decoding.
 */
#include "ParlantoCore/ModelDownloads/ModelManifest.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ResourceBundle/CoreResourceBundle.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Network/URL.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::DecodingError;

// 1 TiB: far beyond any model, far below a sum of many files that could overflow.
constexpr std::int64_t maximumFileSize = std::int64_t{1} << 40;

// Compares whole components: "a/../b" is refused although it would end up inside, while "a..b" is
// accepted. Absolute paths are refused because `root / path` drops the root when the right side is
// absolute.
bool staysInside(const std::string& path) {
    const std::filesystem::path relative(path);
    if (path.empty() || relative.is_absolute()) return false;
    for (const auto& component : relative) {
        if (component == "..") return false;
    }
    return true;
}

}  // namespace

void to_json(nlohmann::json& json, const ModelFile& file) {
    json = {{"path", file.path}, {"url", file.url}, {"sha256", file.sha256}, {"size", file.size}, {"group", file.group}};
}

void from_json(const nlohmann::json& json, ModelFile& file) {
    using namespace platform::foundation::JSONDecoding;
    // Filled separately so that `file` keeps its old value when a later check throws.
    ModelFile decoded;
    decoded.path = decodeString(requiredValue(json, "path"));
    if (!staysInside(decoded.path)) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "Model file path leaves the models folder: " + decoded.path);
    }
    decoded.url = decodeString(requiredValue(json, "url"));
    if (!platform::network::URL::parse(decoded.url)) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "Invalid URL string.");
    }
    decoded.sha256 = decodeString(requiredValue(json, "sha256"));
    decoded.size = decodeInteger(requiredValue(json, "size"));
    // Both ends are allowed: 0 and exactly 1 TiB pass.
    if (decoded.size < 0 || decoded.size > maximumFileSize) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "Model file size out of range: " + decoded.path);
    }
    decoded.group = decodeString(requiredValue(json, "group"));
    file = std::move(decoded);
}

void to_json(nlohmann::json& json, const ModelManifest& manifest) {
    json = {{"version", manifest.version}, {"files", manifest.files}};
}

void from_json(const nlohmann::json& json, ModelManifest& manifest) {
    using namespace platform::foundation::JSONDecoding;
    ModelManifest decoded;
    decoded.version = decodeInteger(requiredValue(json, "version"));
    // One bad entry throws out of the loop and fails the whole manifest, so no partial list is
    // delivered.
    for (const auto& file : decodeArray(requiredValue(json, "files"))) decoded.files.push_back(file.get<ModelFile>());
    manifest = std::move(decoded);
}

ModelManifest ModelManifest::bundled() {
    const auto location = sonavox::ResourceBundle(coreResourceBundle().folder() / "Resources")
                              .pathForResource("model-manifest", "json");
    if (!location) throw VoiceError::message("Modellverzeichnis fehlt im Paket.");
    std::ifstream input(*location, std::ios::binary);
    std::stringstream contents;
    contents << input.rdbuf();
    // Catches a file that could not be opened; an empty one passes here and fails in `parse`.
    if (!input) throw std::runtime_error("Cannot read " + location->string());
    return nlohmann::json::parse(contents.str()).get<ModelManifest>();
}

}  // namespace parlanto::core
