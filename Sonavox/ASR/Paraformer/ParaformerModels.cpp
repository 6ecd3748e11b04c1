/*
 * Locates, fetches and opens the Paraformer model set. Both download and downloadAndLoad derive
 * the same folder from the models root; download only fills it, while downloadAndLoad hands load
 * to ModelHub as a callback and returns the loaded set. The precision picks the encoder and
 * decoder names, and the preprocessor, cifAlphas and vocabulary are common to both precisions.
 * requiredFiles is the one list of what counts as complete, used by the recovery path and by
 * modelsExist alike.
 */
#include "Sonavox/ASR/Paraformer/ParaformerModels.hpp"

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Shared/PieceVocabulary.hpp"
#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"
#include "platform/Foundation/FileData.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::ParaformerZh;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

const AppLogger& logger() {
    static const AppLogger shared("ParaformerModels");
    return shared;
}

// Returns the name without an extension, because requiredFiles appends ".mlmodelc" while loadModel
// tries two extensions in turn.
std::string encoderName(ParaformerPrecision precision) {
    return std::string(precision == ParaformerPrecision::int8 ? names::encoderInt8 : names::encoder);
}

std::string decoderName(ParaformerPrecision precision) {
    return std::string(precision == ParaformerPrecision::int8 ? names::decoderInt8 : names::decoder);
}

}  // namespace

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / folderName(Repo::paraformerLargeZh);
    // The callback borrows folder and precision by reference, so it has to run before this
    // function returns.
    return ModelHub::loadWithRecovery(Repo::paraformerLargeZh, root, requiredFiles(precision), std::nullopt,
                                      DownloadConfig::default_, progressHandler, [&] { return load(folder, precision); });
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const DownloadProgressHandler& progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / folderName(Repo::paraformerLargeZh);
    if (force) {
        std::error_code ignored;
        // With the error_code overload a failed deletion does not throw, and the download below
        // still runs. A folder that does not exist is no error either.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Paraformer models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Paraformer models from HuggingFace...");
    ModelHub::download(Repo::paraformerLargeZh, root, std::nullopt, {}, DownloadConfig::default_, progressHandler);
    logger().info("Successfully downloaded Paraformer models");
    return folder;
}

ParaformerModels ParaformerModels::load(const fs::path& folder, ParaformerPrecision precision) {
    const platform::coreml::MLModelConfiguration network{.computeUnits = MLComputeUnits::cpuAndNeuralEngine};
    // Only the preprocessor is restricted to the CPU; the other three models share the
    // configuration that also admits the Neural Engine.
    auto preprocessor = loadModel(std::string(names::preprocessor), folder, {.computeUnits = MLComputeUnits::cpuOnly});
    auto encoder = loadModel(encoderName(precision), folder, network);
    auto cifAlphas = loadModel(std::string(names::cifAlphas), folder, network);
    auto decoder = loadModel(decoderName(precision), folder, network);
    auto vocabulary = loadVocabulary(folder);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(vocabulary.size()) + ")");
    return {std::move(preprocessor), std::move(encoder), std::move(cifAlphas), std::move(decoder), std::move(vocabulary)};
}

bool ParaformerModels::modelsExist(const fs::path& folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    // For int8 the set holds the int8 encoder and decoder names, each with ".mlmodelc", plus the
    // three shared files. A folder with only the fp16 pair is therefore incomplete for int8.
    return {std::string(names::preprocessorFile), encoderName(precision) + ".mlmodelc",
            std::string(names::cifAlphasFile), decoderName(precision) + ".mlmodelc",
            std::string(names::vocabularyFile)};
}

std::shared_ptr<const MLModel> ParaformerModels::loadModel(const std::string& name, const fs::path& folder,
                                                           const platform::coreml::MLModelConfiguration& configuration) {
    const auto compiled = folder / (name + ".mlmodelc");
    // The compiled form wins when both are present, so a package is compiled only if no
    // ".mlmodelc" lies beside it.
    if (fs::exists(compiled)) return MLModel::load(compiled, configuration);
    const auto package = folder / (name + ".mlpackage");
    if (!fs::exists(package)) throw ASRError::processingFailed("Paraformer model not found: " + name);
    return platform::coreml::compileAndLoad(package, configuration);
}

CtcVocabulary ParaformerModels::loadVocabulary(const fs::path& folder) {
    return parsePieceVocabulary(platform::foundation::readData(folder / names::vocabularyFile));
}

}  // namespace sonavox
