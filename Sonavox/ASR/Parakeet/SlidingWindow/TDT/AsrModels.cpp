/*
 * Maps each model version to its repository, file names and required bundles, and opens a complete
 * model set either straight from disk or through the model hub. The look-ups feed both loaders, so
 * a version has to agree across `repo`, `getModelFileNames` and `getRequiredModels`. `loadLocal`
 * reads the given folder itself, while `load` goes up to the models folder and down again into the
 * version's own folder. Both check the platform first, choose compute units model by model, and
 * hand the opened parts to the constructor. `loadFromCache` and `loadWithAutoRecovery` only choose
 * arguments for `load`.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

// True for files and directories alike. The overload with an error code reports a failed query
// through that code instead of throwing, so callers get a plain yes or no.
bool itemExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The names of the raw values 0 to 3; any other value is "unknown(N)".
std::string describe(MLComputeUnits units) {
    const auto raw = static_cast<int>(units);
    // Checked before `name` is asked, so that a value cast from outside the enumeration still
    // gives a usable log text: 7 becomes "unknown(7)".
    if (raw < 0 || raw > 3) return "unknown(" + std::to_string(raw) + ")";
    return platform::coreml::name(units);
}

}  // namespace

// Takes every part by value and moves it in, without checking anything. The loaders are the ones
// that refuse a set with a required model missing.
AsrModels::AsrModels(Model encoder, Model preprocessor, Model decoder, Model joint, Model ctcHead,
                     MLModelConfiguration configuration, Vocabulary vocabulary, AsrModelVersion version)
    : encoder_(std::move(encoder)),
      preprocessor_(std::move(preprocessor)),
      decoder_(std::move(decoder)),
      joint_(std::move(joint)),
      ctcHead_(std::move(ctcHead)),
      configuration_(std::move(configuration)),
      vocabulary_(std::move(vocabulary)),
      version_(version) {}

// Built on first use, which C++ makes thread-safe for a local static, so logging does not depend
// on the order in which globals are initialised.
const AppLogger& AsrModels::logger() {
    static const AppLogger logger("AsrModels");
    return logger;
}

const std::set<std::string>& AsrModels::requiredModelNames() { return ModelNames::ASR::requiredModels(); }

// The one place that ties a version to its repository. The hub requests, the folder name in
// `repoPath` and the default cache folder all follow from it.
Repo AsrModels::repo(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::redux: return Repo::parakeetRedux;
    case AsrModelVersion::ultra: return Repo::parakeetUltra;
    case AsrModelVersion::tessel2: return Repo::tessel2;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
    }
    // Reached only by a value outside the cases above. With no `default` in the switch, a compiler
    // that checks enumerations can point out a version added without a repository.
    return Repo::parakeetV3;
}

std::optional<std::string> AsrModels::variant(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    if (version != AsrModelVersion::v3) return std::nullopt;
    return std::string(rawValue(encoderPrecision));
}

AsrModels::ModelFileNames AsrModels::getModelFileNames(AsrModelVersion version,
                                                       ParakeetEncoderPrecision encoderPrecision) {
    namespace names = ModelNames::ASR;
    switch (version) {
    // The encoder name is filled in for tdtCtc110m too, though neither loader opens it when the
    // encoder is fused into the preprocessor.
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return {std::string(names::encoderFile), std::string(names::decoderFile), std::string(names::jointFile),
                std::string(names::vocabularyFile)};
    // The only case that reads `encoderPrecision`: the precision selects the encoder file, while
    // the other three names stay the same.
    case AsrModelVersion::v3:
        return {std::string(encoderFileName(encoderPrecision)), std::string(names::decoderFile),
                std::string(names::jointV3File), std::string(names::vocabularyFile)};
    // These share the joint and decoder names of v3 but have one fixed encoder file, so the
    // precision passed in has no effect.
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    case AsrModelVersion::tessel2:
        return {std::string(names::encoderFile), std::string(names::decoderFile), std::string(names::jointV3File),
                std::string(names::vocabularyFile)};
    case AsrModelVersion::tdtJa:
        return {std::string(ModelNames::TDTJa::encoderFile), std::string(ModelNames::TDTJa::decoderFile),
                std::string(ModelNames::TDTJa::jointFile), std::string(ModelNames::TDTJa::vocabularyFile)};
    }
    return {};
}

// `modelsExist` checks this set, while the loaders open the names from `getModelFileNames`. A
// change to one needs the matching change in the other, or a folder may count as complete and
// still fail to load.
std::set<std::string> AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    switch (version) {
    case AsrModelVersion::v2: return ModelNames::ASR::requiredModels();
    case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(encoderPrecision);
    // Int8 is passed whatever the caller asked for, as these versions have no choice of precision.
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    case AsrModelVersion::tessel2: return ModelNames::ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
    case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
    }
    return {};
}

// The probe is called only for the two versions named in the switch; the others return before it.
// For those two, a probe answering false leads to the exception.
void AsrModels::checkPlatformSupport(AsrModelVersion version, const PlatformProbe& isMacOS15OrLater) {
    std::string displayName;
    switch (version) {
    case AsrModelVersion::redux: displayName = "Zediruza Revor"; break;
    case AsrModelVersion::tessel2: displayName = "Tessel-2"; break;
    default: return;
    }
    if (isMacOS15OrLater()) return;
    throw AsrModelsError::loadingFailed(displayName +
                                        " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). "
                                        "Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

// A path ending in a separator has an empty last component, so that is removed first. Both "/m/a"
// and "/m/a/" therefore give "/m"; without this step the second would give "/m/a".
fs::path AsrModels::modelsFolder(const fs::path& folder) {
    return (folder.has_filename() ? folder : folder.parent_path()).parent_path();
}

// Only the parent of `from` matters, not its own name: "/m/a" leads to the version's folder in
// "/m" whether or not "a" belongs to that version. Passing the models folder itself would look one
// level too high.
fs::path AsrModels::repoPath(const fs::path& from, AsrModelVersion version) {
    return modelsFolder(from) / std::string(folderName(repo(version)));
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

MLModelConfiguration AsrModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return configuration;
}

platform::coreml::MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    return platform::coreml::MLPredictionOptions{.outputBackings = {}};
}

// Uses `from` as it stands, without `repoPath`, so a sibling folder is not accepted here as it is
// in `load`. A missing required file ends in `modelNotFound` with the path that was tried.
AsrModels AsrModels::loadLocal(const fs::path& from, AsrModelVersion version,
                               const std::optional<MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const auto config = configuration.value_or(defaultConfiguration());
    const auto names = getModelFileNames(version, encoderPrecision);

    auto vocabulary = parseVocabulary(from / names.vocabulary);
    // The blank id itself is not required: with a blank id of 4, ids 0 to 3 must be present and
    // entries from 4 on are not looked at. A gap would leave a token id without text.
    for (std::int64_t id = 0; id < blankId(version); ++id) {
        if (!vocabulary.contains(id)) {
            throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");
        }
    }

    const auto component = [&](const std::string& name, MLComputeUnits units) -> Model {
        const auto url = from / name;
        if (!itemExists(url)) throw AsrModelsError::modelNotFound(name, url);
        // Just the low-precision flag is carried over from the configuration, next to the units
        // chosen for this model. The returned set still keeps the whole configuration.
        MLModelConfiguration componentConfiguration;
        componentConfiguration.computeUnits = units;
        componentConfiguration.allowLowPrecisionAccumulationOnGPU = config.allowLowPrecisionAccumulationOnGPU;
        return platform::coreml::MLModel::load(url, componentConfiguration);
    };

    Model encoder;
    // `encoderComputeUnits` overrides the configuration for a separate encoder only. With a fused
    // encoder it is not used, and `encoder` stays null.
    if (!hasFusedEncoder(version)) encoder = component(names.encoder, encoderComputeUnits.value_or(config.computeUnits));
    Model ctcHead;
    const std::string ctcHeadFile(ModelNames::ASR::ctcHeadFile);
    // Absence is accepted, but an exception while opening a head that is present leaves this
    // method, unlike in `load`, which goes on without one.
    if (itemExists(from / ctcHeadFile)) ctcHead = component(ctcHeadFile, config.computeUnits);
    // A separate preprocessor runs on the CPU whatever the configuration says. A fused one
    // contains the encoder, so it gets the configured units.
    auto preprocessor = component(std::string(ModelNames::ASR::preprocessorFile),
                                  hasFusedEncoder(version) ? config.computeUnits : MLComputeUnits::cpuOnly);
    auto decoder = component(names.decoder, config.computeUnits);
    auto joint = component(names.joint, config.computeUnits);
    return AsrModels(std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                     std::move(ctcHead), config, std::move(vocabulary), version);
}

// Opens the models one after another: preprocessor, encoder, decoder, joint, then the optional
// head, and reads the vocabulary last. A required model that comes back null stops the sequence
// with `loadingFailed`, so later ones are not requested.
AsrModels AsrModels::load(const fs::path& from, const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    // Comes before any request, so that an unsupported version fails without a download.
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + from.string());
    const auto config = configuration.value_or(defaultConfiguration());
    const auto models = modelsFolder(from);
    const auto repository = repo(version);
    const auto hubVariant = variant(version, encoderPrecision);
    const auto names = getModelFileNames(version, encoderPrecision);
    // Requests one file per call, because a hub call takes a single compute-unit setting and the
    // models need different ones. The progress handler and the stop token go along with each call.
    const auto hubModel = [&](Repo fromRepository, const std::string& fileName, MLComputeUnits units,
                              const std::optional<std::string>& withVariant) -> Model {
        auto loaded = ModelHub::loadModels(fromRepository, {fileName}, models, units, withVariant,
                                           DownloadConfig::default_, progressHandler, stop);
        const auto found = loaded.find(fileName);
        // A name the hub did not return becomes null. The callers below turn that into an error
        // for a required model and accept it for the CTC head.
        return found == loaded.end() ? nullptr : found->second;
    };

    const std::string preprocessorFile(ModelNames::ASR::preprocessorFile);
    // The front end first: the preprocessor, and the encoder unless it is fused into it. A bundle
    // the hub does not return stays null.
    const auto frontEndModel = [&](const std::string& fileName, MLComputeUnits units) -> Model {
        auto model = hubModel(repository, fileName, units, hubVariant);
        if (model) logger().info("Loaded " + fileName + " with compute units: " + describe(units));
        return model;
    };
    Model preprocessor;
    Model encoder;
    // The same split as in `loadLocal`: the fused model takes the configured units, while a
    // separate preprocessor stays on the CPU and only the encoder can be overridden.
    if (hasFusedEncoder(version)) {
        preprocessor = frontEndModel(preprocessorFile, config.computeUnits);
    } else {
        preprocessor = frontEndModel(preprocessorFile, MLComputeUnits::cpuOnly);
        encoder = frontEndModel(names.encoder, encoderComputeUnits.value_or(config.computeUnits));
    }
    if (!preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    // A null encoder is an error only for a split front end; for a fused version it is the
    // expected state.
    if (!hasFusedEncoder(version) && !encoder) {
        throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
    }

    auto decoder = hubModel(repository, names.decoder, config.computeUnits, hubVariant);
    if (!decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    auto joint = hubModel(repository, names.joint, config.computeUnits, hubVariant);
    if (!joint) {
        throw AsrModelsError::loadingFailed(
            "Failed to load joint model " + names.joint +
            (isV3Family(version) ? " (required for v3; delete the models directory to force a fresh download)" : ""));
    }
    logger().info("Loaded " + names.joint);

    Model ctcHead;
    if (version == AsrModelVersion::tdtCtc110m) {
        const std::string ctcHeadFile(ModelNames::ASR::ctcHeadFile);
        const auto local = repoPath(from, version) / ctcHeadFile;
        if (itemExists(local)) {
            // A head that fails to open is logged and leaves `ctcHead` null, so the hub attempt
            // below still runs.
            try {
                ctcHead = platform::coreml::MLModel::load(local, {.computeUnits = config.computeUnits});
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!ctcHead) {
            try {
                // No variant is passed, since the request goes to another repository than the one
                // `hubVariant` was chosen for.
                ctcHead = hubModel(Repo::parakeetCtc110m, ctcHeadFile, config.computeUnits, std::nullopt);
                if (ctcHead) logger().info("[Beta] Loaded CTC head model from HF repo");
            } catch (...) {
                // The head is optional, but a cancelled load must end the whole load.
                if (RetryPolicy::isCancellation(std::current_exception())) throw;
                logger().warning("CTC head model not available: " + localizedDescription(std::current_exception()));
            }
        }
    }

    // Read from the version's folder rather than from `from`, which may be a sibling of it.
    auto vocabulary = parseVocabulary(repoPath(from, version) / names.vocabulary);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return AsrModels(std::move(encoder), std::move(preprocessor), std::move(decoder), std::move(joint),
                     std::move(ctcHead), config, std::move(vocabulary), version);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler, stop);
}

// Has no retry of its own: it fixes the version and precision and relies on what `load` does
// through the hub.
AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    return load(from.value_or(defaultCacheDirectory(AsrModelVersion::v3)), configuration, AsrModelVersion::v3,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler, stop);
}

// Checks presence only and opens nothing, so a damaged bundle still counts. The vocabulary is
// tested separately because the required set leaves it out.
bool AsrModels::modelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision) {
    const auto folder = repoPath(at, version);
    const auto required = getRequiredModels(version, encoderPrecision);
    return std::all_of(required.begin(), required.end(), [&](const std::string& name) { return itemExists(folder / name); }) &&
           itemExists(folder / getModelFileNames(version, encoderPrecision).vocabulary);
}

bool AsrModels::modelsExist(const fs::path& at) {
    // The order matters: the first match wins, so a folder name that contains another one has to
    // stand before it.
    static constexpr AsrModelVersion candidates[] = {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2,
                                                     AsrModelVersion::v3,         AsrModelVersion::redux,
                                                     AsrModelVersion::ultra,      AsrModelVersion::tessel2,
                                                     AsrModelVersion::tdtJa};
    const auto path = platform::foundation::asciiLowercased(at.string());
    auto version = AsrModelVersion::v3;
    for (const auto candidate : candidates) {
        // Searches the whole path, so a parent folder's name can decide the version too. Both
        // sides are lowercased, otherwise the letter case would matter.
        if (path.find(platform::foundation::asciiLowercased(folderName(repo(candidate)))) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    return modelsExist(at, version, ParakeetEncoderPrecision::int8);
}

}  // namespace sonavox
