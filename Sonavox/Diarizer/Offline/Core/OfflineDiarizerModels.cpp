/*
 * Gathers the models and the PLDA psi values that offline diarization needs into one value.
 * Loading settles on a root folder, gets three models from the hub in one call and the filter-bank
 * model in a second, then looks for the psi JSON file under that same root and decodes it. A
 * missing model, a missing file or undecodable psi data throws, so a caller receives a complete
 * set or none. Only the logger outlives a call.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/ModelNames/DiarizationModelNames.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/Foundation/Base64.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

// Built on first use, which C++ makes thread-safe for a local static, so it doesn't depend on the
// initialization order of other globals.
const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

// Used for the log line alone. With no default case, compilers can warn when an enumerator is not
// handled; a value outside the listed ones falls through to ".unknown".
std::string unitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndGPU:
    case MLComputeUnits::all:
    case MLComputeUnits::cpuAndNeuralEngine: return "." + platform::coreml::name(units);
    }
    return ".unknown";
}

// An absent entry and a null model fail alike. `file` is the lookup key, while `name` serves only
// the error.
OfflineDiarizerModels::Model take(const ModelHub::LoadedModels& loaded, std::string_view file, const char* name) {
    const auto found = loaded.find(std::string(file));
    if (found == loaded.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(name);
    return found->second;
}

// The first existing candidate wins, the root itself before its subfolders. If that file can't be
// read or decoded, the error propagates and later candidates are not tried.
std::vector<double> loadPLDAPsi(const fs::path& directory) {
    const std::string file(ModelNames::OfflineDiarizer::pldaParameters);
    for (const fs::path candidate : {directory / file, directory / "speaker-diarization" / file,
                                     directory / "speaker-diarization-coreml" / file,
                                     directory / "speaker-diarization-offline" / file}) {
        if (fs::exists(candidate)) return OfflineDiarizerModels::decodePLDAPsi(platform::foundation::readData(candidate));
    }
    throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
}

}  // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                                  const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path root = directory.value_or(defaultModelsDirectory());
    logger().info("Loading offline diarization models from " + root.string());
    const auto start = std::chrono::steady_clock::now();
    // Only the compute units are taken from the configuration; without one, all units are allowed.
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    const std::string variant = "offline";
    namespace names = ModelNames::OfflineDiarizer;

    const auto main = ModelHub::loadModels(
        Repo::diarizer, {std::string(names::segmentationFile), std::string(names::embeddingFile), std::string(names::pldaRhoFile)},
        root, units, variant, DownloadConfig::default_, progressHandler, stop);
    OfflineDiarizerModels models;
    models.segmentationModel = take(main, names::segmentationFile, "Segmentation");
    models.embeddingModel = take(main, names::embeddingFile, "Embedding");
    models.pldaRhoModel = take(main, names::pldaRhoFile, "PldaRho");
    // Compute units apply to a whole hub call, so a separate call keeps this model on the CPU
    // whatever the configuration asks for.
    const auto fbank = ModelHub::loadModels(Repo::diarizer, {std::string(names::fbankFile)}, root,
                                            MLComputeUnits::cpuOnly, variant, DownloadConfig::default_,
                                            progressHandler, stop);
    models.fbankModel = take(fbank, names::fbankFile, "FBank");
    models.pldaPsi = loadPLDAPsi(root);
    // Spans both hub calls and the psi read, not compilation alone.
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Offline diarization models ready (compile: " +
                  platform::foundation::formatFixed(models.compilationDuration, 3) +
                  "s, computeUnits: segmentation/embedding/plda=" + unitsName(units) + ", fbank=.cpuOnly)");
    return models;
}

// Expects the path tensors, psi, data_base64. Text that isn't JSON throws the parser's own
// exception instead of an OfflineDiarizationError.
std::vector<double> OfflineDiarizerModels::decodePLDAPsi(std::string_view json) {
    const auto document = nlohmann::json::parse(json);
    const auto undecodable = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
    if (!document.is_object()) throw undecodable();
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object()) throw undecodable();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object()) throw undecodable();
    const auto text = psi->find("data_base64");
    // The type check must come before `get_ref`, which throws a library type error on a
    // non-string.
    if (text == psi->end() || !text->is_string()) throw undecodable();
    const auto bytes = platform::foundation::decodeBase64(text->get_ref<const std::string&>(), true);
    if (!bytes) throw undecodable();
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    // Integer division drops an incomplete last value: 10 bytes give 2 values.
    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t bits = 0;
        // Reads little-endian whatever the host's byte order, highest byte first: 00 00 80 3F
        // becomes 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | (*bytes)[4 * i + static_cast<std::size_t>(b)];
        values[i] = static_cast<double>(std::bit_cast<float>(bits));
    }
    return values;
}

}  // namespace sonavox
