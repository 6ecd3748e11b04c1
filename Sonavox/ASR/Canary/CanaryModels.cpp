/*
 * Finds, fetches and loads the files of one Canary precision. download returns the folder that
 * load expects, and skips the network when modelsExist finds the compiled set complete. load then
 * opens the four models, each with its own compute units, and the vocabulary last. The precision
 * given to both steps must be the same, since it selects the encoder and decoder file names.
 */
#include "Sonavox/ASR/Canary/CanaryModels.hpp"

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::Canary;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

const AppLogger& logger() {
    static const AppLogger shared("CanaryModels");
    return shared;
}

// The switch covers each enumerator; the empty name after it is reached only by a value cast from
// outside the enum.
std::string encoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return std::string(names::encoderInt4);
        case CanaryPrecision::fp16: return std::string(names::encoder);
        case CanaryPrecision::int8: return std::string(names::encoderInt8);
    }
    return {};
}

std::string decoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return std::string(names::decoderInt4);
        case CanaryPrecision::fp16: return std::string(names::decoder);
        case CanaryPrecision::int8: return std::string(names::decoderInt8);
    }
    return {};
}

}  // namespace

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler) {
    return load(download(precision, false, progressHandler), precision);
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler& progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / folderName(Repo::canary1bV2);
    if (force) {
        std::error_code ignored;
        // Removal errors are dropped, so a folder that does not exist yet is no failure. The
        // forced path also skips the existence check and goes on to the download.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Canary models (" + std::string(rawValue(precision)) + ") from HuggingFace...");
    // The precision's text is passed along to select which variant of the repository is fetched.
    ModelHub::download(Repo::canary1bV2, root, std::string(rawValue(precision)), {}, DownloadConfig::default_,
                       progressHandler);
    logger().info("Successfully downloaded Canary models");
    return folder;
}

CanaryModels CanaryModels::load(const fs::path& folder, CanaryPrecision precision) {
    // int8 keeps the encoder and decoder on the CPU; the other two precisions may also use the
    // Neural Engine. The preprocessor and projection units below do not depend on the precision.
    const auto encoderDecoderUnits =
        precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    auto preprocessor = loadModel(std::string(names::preprocessor), folder, {.computeUnits = MLComputeUnits::cpuOnly});
    auto encoder = loadModel(encoderName(precision), folder, {.computeUnits = encoderDecoderUnits});
    auto decoder = loadModel(decoderName(precision), folder, {.computeUnits = encoderDecoderUnits});
    auto projection =
        loadModel(std::string(names::projection), folder, {.computeUnits = MLComputeUnits::cpuAndNeuralEngine});
    Tokenizer tokenizer(folder / names::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    // Aggregate initialisation follows the member order of the struct. The four models share one
    // type, so a swapped pair would still compile.
    return {std::move(preprocessor), std::move(encoder), std::move(decoder), std::move(projection),
            std::move(tokenizer)};
}

bool CanaryModels::modelsExist(const fs::path& folder, CanaryPrecision precision) {
    return ModelCache::incompleteFiles(folder, names::requiredModels(precision)).empty();
}

fs::path CanaryModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

// Prefers the compiled form and compiles the package only when that is absent, so a folder holding
// both loads the `.mlmodelc`.
std::shared_ptr<const MLModel> CanaryModels::loadModel(const std::string& name, const fs::path& folder,
                                                       const platform::coreml::MLModelConfiguration& configuration) {
    const auto compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled)) return MLModel::load(compiled, configuration);
    const auto package = folder / (name + ".mlpackage");
    if (!fs::exists(package)) throw ASRError::processingFailed("Canary model not found: " + name);
    return platform::coreml::compileAndLoad(package, configuration);
}

}  // namespace sonavox
