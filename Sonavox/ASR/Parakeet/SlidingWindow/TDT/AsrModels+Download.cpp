/*
 * Fetches a version's model bundles and vocabulary, and checks by trial loading that a cached set
 * works. download returns at once when the set is already there, otherwise it gets the bundles one
 * by one and then makes sure of the vocabulary. downloadAndLoad passes the folder it returns on to
 * load. isModelValid downloads nothing and looks only in the default cache directory.
 */
#include <system_error>
#include <utility>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"

namespace sonavox {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const DownloadProgressHandler& progressHandler,
                             std::stop_token stop) {
    // An unsupported version stops here, before anything on disk is removed or fetched.
    checkPlatformSupport(version);
    const auto target = to.value_or(defaultCacheDirectory(version));
    logger().info("Downloading ASR models to: " + target.string());
    const auto models = modelsFolder(target);
    const auto repository = repo(version);
    const auto hubVariant = variant(version, encoderPrecision);

    if (force) {
        // Only the version's own folder is refilled, so only that folder goes: a target beside it
        // may be anything, another version's set included.
        const auto folder = repoPath(target, version);
        // symlink_status does not follow links, so a dangling link at this path is found and
        // removed too, and remove_all deletes a link itself, not what it points to.
        if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
    } else if (modelsExist(target, version, encoderPrecision)) {
        logger().info("ASR models already present at: " + target.string());
        return target;
    }

    const auto units = defaultConfiguration().computeUnits;
    const auto names = getModelFileNames(version, encoderPrecision);
    const std::string preprocessorFile(ModelNames::ASR::preprocessorFile);
    std::vector<std::pair<std::string, MLComputeUnits>> specs;
    if (hasFusedEncoder(version)) {
        // Here the preprocessor also does the encoder's work, so it gets the default compute units
        // and not the CPU alone.
        specs = {{preprocessorFile, units}, {names.decoder, units}, {names.joint, units}};
    } else {
        specs = {{preprocessorFile, MLComputeUnits::cpuOnly}, {names.encoder, units}, {names.decoder, units},
                 {names.joint, units}};
    }
    // Each call takes a single compute unit setting, so every bundle has its own. The progress
    // handler is thus passed to three calls for a fused version and four otherwise.
    for (const auto& [fileName, computeUnits] : specs) {
        ModelHub::loadModels(repository, {fileName}, models, computeUnits, hubVariant, DownloadConfig::default_,
                             progressHandler, stop);
    }

    ensureVocabularyDownloaded(version, encoderPrecision, target, stop);
    logger().info("Successfully downloaded ASR models");
    // This is the target as given or defaulted, not the version's folder inside it; load and
    // modelsExist take the same kind of path.
    return target;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to,
                                     const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    // Force is off, so a complete set on disk is reused without a download.
    const auto folder = download(to, false, version, encoderPrecision, progressHandler, stop);
    return load(folder, configuration, version, encoderPrecision, encoderComputeUnits, progressHandler, stop);
}

bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const auto folder = defaultCacheDirectory(version);
    if (!modelsExist(folder, version, encoderPrecision)) {
        logger().info("Model validation failed: model files not found");
        return false;
    }
    const MLModelConfiguration configuration{.computeUnits = MLComputeUnits::cpuOnly};
    const auto names = getModelFileNames(version, encoderPrecision);
    std::vector<std::pair<std::string, std::string>> bundles{{"Preprocessor", std::string(ModelNames::ASR::preprocessorFile)}};
    // A fused version has no encoder bundle, and asking for one would make a good set fail.
    if (!hasFusedEncoder(version)) bundles.emplace_back("Encoder", names.encoder);
    bundles.emplace_back("Decoder", names.decoder);
    bundles.emplace_back("Joint", names.joint);

    const auto versionFolder = repoPath(folder, version);
    for (const auto& [label, fileName] : bundles) {
        try {
            // The loaded model is dropped at once; only whether loading throws matters. The first
            // failure is logged with its label and ends the check, so later bundles are not tried.
            platform::coreml::MLModel::load(versionFolder / fileName, configuration);
        } catch (...) {
            logger().error("Model validation failed: " + label + " - " + localizedDescription(std::current_exception()));
            return false;
        }
    }
    return true;
}

}  // namespace sonavox
