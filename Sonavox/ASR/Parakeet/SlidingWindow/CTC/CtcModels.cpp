/*
 * Gets the CTC model pair and its vocabulary onto disk and into memory. There are two routes:
 * `download` followed by `load` goes through the hub, while `loadDirect` reads a folder without
 * it. Both routes end in `loadVocabulary`, so no `CtcModels` leaves here with an empty vocabulary.
 * Neither loading route returns a partial result: a missing bundle or an unusable vocabulary ends
 * in an exception.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::CTC;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

const AppLogger& logger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

// Looks at the directory entry itself without following links, so a dangling link counts as
// present. The error code overload keeps a failed lookup from throwing; it then reads as absent.
bool itemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::string unitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
        case MLComputeUnits::cpuAndGPU:
        case MLComputeUnits::all:
        case MLComputeUnits::cpuAndNeuralEngine: return platform::coreml::name(units);
    }
    // Reached only by a value outside the four listed enumerators. The switch has no default, so a
    // compiler can warn when an enumerator is added.
    return "unknown";
}

}  // namespace

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

MLModelConfiguration CtcModels::defaultConfiguration() {
    return {.computeUnits = MLComputeUnits::cpuAndNeuralEngine, .allowLowPrecisionAccumulationOnGPU = true};
}

// Checks names only, not contents: a damaged bundle still counts as present here and comes to
// light when it is loaded.
bool CtcModels::modelsExist(const fs::path& directory) {
    for (const auto& name : names::requiredModels()) {
        if (!itemExists(directory / name)) return false;
    }
    return itemExists(directory / names::vocabularyPath);
}

fs::path CtcModels::download(const std::optional<fs::path>& directory, CtcModelVariant variant, bool force,
                             std::stop_token stop) {
    // From here on `target` is the model folder itself, while the hub calls below get its parent
    // and the repository to fill beneath it.
    const auto target = directory.value_or(defaultCacheDirectory(variant));
    logger().info("Preparing CTC models (" + std::string(displayName(variant)) + ") at: " + target.string());
    const auto hubFolder = target.parent_path();
    if (force) {
        // The hub refills only the repository's own folder, so nothing else may go.
        if (target.filename() != folderName(repo(variant))) {
            throw AsrModelsError::downloadFailed("Refusing to delete " + target.string() + ": not the " +
                                                 std::string(folderName(repo(variant))) + " folder");
        }
        // Deleting comes only after the name check above. A forced run also skips the
        // `modelsExist` shortcut, so it goes on to the hub.
        if (itemExists(target)) fs::remove_all(target);
    } else if (modelsExist(target)) {
        logger().info("CTC models already present at: " + target.string());
        return target;
    }
    // The loaded models are dropped at once; the calls are made for the files they leave on disk.
    // Each call names a single bundle, and `load` later asks for both together.
    for (const auto bundle : {names::melSpectrogramPath, names::audioEncoderPath}) {
        ModelHub::loadModels(repo(variant), {std::string(bundle)}, hubFolder, MLComputeUnits::cpuAndNeuralEngine,
                             std::nullopt, DownloadConfig::default_, {}, stop);
    }
    logger().info("Successfully downloaded CTC models (" + std::string(displayName(variant)) + ")");
    return target;
}

// Expects the model folder itself, as `download` returns it, and derives the hub's folder from its
// parent.
CtcModels CtcModels::load(const fs::path& directory, CtcModelVariant variant, std::stop_token stop) {
    logger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + directory.string());
    const auto configuration = defaultConfiguration();
    const std::string mel(names::melSpectrogramPath);
    const std::string encoder(names::audioEncoderPath);
    auto loaded = ModelHub::loadModels(repo(variant), {mel, encoder}, directory.parent_path(),
                                       configuration.computeUnits, std::nullopt, DownloadConfig::default_, {}, stop);
    // Both models must be there before the result is built, because users of the struct get plain
    // shared pointers and no sign of a half-loaded pair.
    if (!loaded[mel] || !loaded[encoder]) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    // Read after the hub call, which may have had to fetch the folder's files first.
    auto vocabulary = loadVocabulary(directory);
    logger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
    return {loaded[mel], loaded[encoder], configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& directory, CtcModelVariant variant,
                                     std::stop_token stop) {
    // Passes `force` as false, so a complete folder goes straight to loading and nothing is
    // deleted.
    return load(download(directory, variant, false, stop), variant, stop);
}

CtcModels CtcModels::loadDirect(const fs::path& directory, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + directory.string());
    const auto configuration = defaultConfiguration();
    // Shared by both bundles: takes a bundle name without extension, appends ".mlmodelc" and
    // returns the loaded model or throws.
    const auto bundle = [&](std::string_view name) -> Model {
        const auto url = directory / (std::string(name) + ".mlmodelc");
        // Checked outside the try block, so a missing bundle is reported as `modelNotFound` and
        // does not set off a pointless compilation.
        if (!itemExists(url)) throw AsrModelsError::modelNotFound(std::string(name), url);
        try {
            auto model = MLModel::load(url, configuration);
            logger().info("Loaded " + std::string(name) + " directly from: " + url.string());
            return model;
        } catch (const std::exception&) {
            logger().info("Direct load failed, attempting compilation...");
            // Second and last attempt. An exception from compiling or from this load leaves
            // `loadDirect` as it is, without being wrapped in an `AsrModelsError`.
            return MLModel::load(MLModel::compileModel(url), configuration);
        }
    };
    auto mel = bundle(names::melSpectrogram);
    auto encoder = bundle(names::audioEncoder);
    logger().info("CTC models loaded with computeUnits: " + unitsName(configuration.computeUnits));
    auto vocabulary = loadVocabulary(directory);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) + " vocab tokens)");
    return {std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

// Checks in order that the file exists, parses, has the right shape and holds a token. Malformed
// JSON leaves as the parser's own exception, not as an `AsrModelsError`.
CtcModels::Vocabulary CtcModels::loadVocabulary(const fs::path& directory) {
    const auto file = directory / names::vocabularyPath;
    if (!itemExists(file)) throw AsrModelsError::modelNotFound(std::string(names::vocabularyPath), file);
    const auto document = nlohmann::json::parse(ParakeetVocabulary::readFile(file));
    // Anything but an object, such as an array of tokens, becomes an empty optional here, so it
    // shares the error below with objects that `pieces` turns down.
    const auto vocabulary = document.is_object() ? ParakeetVocabulary::pieces(document) : std::nullopt;
    if (!vocabulary) {
        throw AsrModelsError::loadingFailed("CTC vocabulary " + file.string() +
                                            " is not an object of token texts keyed by token ids");
    }
    // An empty map has the right shape and passes the test above, so it needs a check of its own.
    if (vocabulary->empty()) throw AsrModelsError::loadingFailed("CTC vocabulary " + file.string() + " has no tokens");
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " + file.string());
    return *vocabulary;
}

}  // namespace sonavox
