/*
 * Obtains the segmentation and embedding models, either through the model hub or from two local
 * files, and returns them together with the seconds this took. downloadIfNeeded and the load
 * overload with an optional folder both end in download(), so its folder mapping, null checks and
 * error apply to them too. The overload with two paths loads the files directly and does not use
 * the hub. Where a caller gives no configuration, defaultConfiguration() fills in.
 */
#include "Sonavox/Diarizer/Core/DiarizerModels.hpp"

#include <chrono>
#include <cstdlib>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "Sonavox/ModelNames/DiarizationModelNames.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

const AppLogger& logger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The hub keeps the repository in root/"speaker-diarization". Its recovery purges that folder, so
// the root is the caller's folder itself unless that already is the repository's folder: a purge
// must never reach a sibling of the folder the caller named.
fs::path hubRoot(const fs::path& directory) {
    // A path with a trailing slash has no filename, so its parent is the same folder without the
    // slash. /data/speaker-diarization/ therefore maps to /data, while /data/models stays as it
    // is.
    const fs::path folder = directory.has_filename() ? directory : directory.parent_path();
    return folder.filename() == folderName(Repo::diarizer) ? folder.parent_path() : folder;
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    // Only the presence of CI counts, not its value; when it is set, the GPU is left out of the
    // compute units.
    const bool ci = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(ci ? MLComputeUnits::cpuAndNeuralEngine
                                                              : MLComputeUnits::all);
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    logger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path directory = to.value_or(defaultModelsDirectory());
    // Only the compute units of the configuration reach the hub, unlike in the overload for local
    // files, which passes on the whole configuration.
    const auto units = configuration.value_or(defaultConfiguration()).computeUnits;
    const auto& names = requiredModelNames();
    auto loaded = ModelHub::loadModels(Repo::diarizer, {names.begin(), names.end()}, hubRoot(directory), units,
                                       std::nullopt, DownloadConfig::default_, progressHandler, stop);
    const auto segmentation = loaded.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = loaded.find(std::string(ModelNames::Diarizer::embeddingFile));
    // A missing entry and a null model are treated alike, so a returned pair has both models set.
    if (segmentation == loaded.end() || !segmentation->second || embedding == loaded.end() || !embedding->second) {
        throw DiarizerError::modelDownloadFailed();
    }
    // The time counts from before the hub call, so it includes any download as well as the
    // loading.
    return {segmentation->second, embedding->second, secondsSince(start)};
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& to,
                                                const std::optional<MLModelConfiguration>& configuration,
                                                const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    // Adds no check of its own; what has to be fetched is left to ModelHub::loadModels.
    return download(to, configuration, progressHandler, stop);
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& from,
                                    const std::optional<MLModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler, stop);
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<MLModelConfiguration>& configuration) {
    logger().info("Loading predownloaded models");
    const auto settings = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    auto segmentation = platform::coreml::MLModel::load(localSegmentationModel, settings);
    auto embedding = platform::coreml::MLModel::load(localEmbeddingModel, settings);
    return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

}  // namespace sonavox
