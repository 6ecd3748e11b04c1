/*
 * Finds, fetches and loads the SenseVoice model files. Both download routes work on the same
 * folder under the models root, and the set from `requiredFiles` decides what a complete folder
 * holds. `downloadAndLoad` gives the hub a callback to `load`, so that loading can be repeated
 * after a new download, whereas `download` stops once the files are there. `load` itself never
 * downloads and works on any folder given to it.
 */
#include "Sonavox/ASR/SenseVoice/SenseVoiceModels.hpp"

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
namespace names = ModelNames::SenseVoice;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

const AppLogger& logger() {
    static const AppLogger shared("SenseVoiceModels");
    return shared;
}

// Gives the base name without extension; `loadModel` appends the one it looks for.
std::string encoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::fp16: return std::string(names::encoder);
        case SenseVoiceEncoderPrecision::int8: return std::string(names::encoderInt8);
        case SenseVoiceEncoderPrecision::fp32: return std::string(names::encoderFp32);
    }
    return {};
}

}  // namespace

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / folderName(Repo::senseVoiceSmall);
    // The callback captures locals by reference, so it must not outlive this call.
    return ModelHub::loadWithRecovery(Repo::senseVoiceSmall, root, requiredFiles(precision),
                                      std::string(rawValue(precision)), DownloadConfig::default_, progressHandler,
                                      [&] { return load(folder, precision); });
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = root / folderName(Repo::senseVoiceSmall);
    // Forcing skips the presence check. Removal errors are dropped, so the download is attempted
    // even if there was no folder or some files could not be deleted.
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("SenseVoice models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading SenseVoice models from HuggingFace...");
    ModelHub::download(Repo::senseVoiceSmall, root, std::string(rawValue(precision)), {}, DownloadConfig::default_,
                       progressHandler);
    logger().info("Successfully downloaded SenseVoice models");
    return folder;
}

// Checks only the files this precision needs, so a folder filled for int8 can still be incomplete
// for fp16.
bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    // Only the fp32 encoder may use every compute unit; the other two are kept off the GPU.
    const auto encoderUnits =
        precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine;
    // The preprocessor stays on the CPU whatever the precision. A failure in any of the three
    // steps leaves by exception, so no partly filled set is returned.
    auto preprocessor = loadModel(std::string(names::preprocessor), folder, {.computeUnits = MLComputeUnits::cpuOnly});
    auto encoder = loadModel(encoderName(precision), folder, {.computeUnits = encoderUnits});
    auto vocabulary = loadVocabulary(folder);
    logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(vocabulary.size()) + ")");
    return {std::move(preprocessor), std::move(encoder), std::move(vocabulary)};
}

CtcVocabulary SenseVoiceModels::loadVocabulary(const fs::path& folder) {
    return parsePieceVocabulary(platform::foundation::readData(folder / names::vocabularyFile));
}

fs::path SenseVoiceModels::modelsRootDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

// The vocabulary is added to the model names, so a folder that has the models but lacks it counts
// as incomplete.
std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    auto files = names::requiredModels(rawValue(precision));
    files.insert(std::string(names::vocabularyFile));
    return files;
}

// The compiled form wins when both are present, which avoids compiling. The package is only a
// fallback, and the error appears only when neither exists.
std::shared_ptr<const MLModel> SenseVoiceModels::loadModel(const std::string& name, const fs::path& folder,
                                                           const platform::coreml::MLModelConfiguration& configuration) {
    const auto compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled)) return MLModel::load(compiled, configuration);
    const auto package = folder / (name + ".mlpackage");
    if (!fs::exists(package)) throw ASRError::processingFailed("SenseVoice model not found: " + name);
    return platform::coreml::compileAndLoad(package, configuration);
}

}  // namespace sonavox
