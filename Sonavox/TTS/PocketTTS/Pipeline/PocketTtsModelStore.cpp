/*
 * Downloads, loads and hands out the models, constants and voices of one language pack. Loading
 * fills a local set of contents and publishes it in one step, so readers see either nothing or a
 * complete set. The slow operations each have a mutex of their own, held throughout, while
 * `mutex_` guards the shared fields only for short reads and writes; the operation mutex is taken
 * first. Voice data needs the root directory that `loadIfNeeded` records, and cloning needs the
 * Mimi encoder, which is loaded separately on request.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include <chrono>
#include <cstring>
#include <exception>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::PocketTTS;
using platform::coreml::MLComputeUnits;
using Clock = std::chrono::steady_clock;

std::string secondsSince(Clock::time_point start) {
    return platform::foundation::formatFixed(std::chrono::duration<double>(Clock::now() - start).count(), 2);
}

// Returns a reference to its argument. The accessors below pass a part of a temporary, which lives
// only to the end of the full expression, so they must return by value.
template <typename T>
const T& present(const T& value, const char* message) {
    if (!value) throw PocketTTSError::modelNotFound(message);
    return value;
}

}  // namespace

// Nothing is loaded here. An empty `loader` is replaced by the CoreML one; a given one receives
// every model load of this store.
PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits, ModelLoader loader)
    : language_(language),
      directory_(std::move(directory)),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits),
      loader_(loader ? std::move(loader) : ModelLoader([](const fs::path& url, const auto& configuration) -> Model {
          return platform::coreml::MLModel::load(url, configuration);
      })) {}

// `functionName` selects one function of a multifunction bundle and stays empty for the other
// models.
PocketTtsModelStore::Model PocketTtsModelStore::load(const fs::path& url, MLComputeUnits units,
                                                     const std::optional<std::string>& functionName) const {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = functionName;
    return loader_(url, configuration);
}

// A second caller waits on the operation mutex, then finds the work done and returns. Readers are
// not held up meanwhile, because `mutex_` is released during the download and the loading.
void PocketTtsModelStore::loadIfNeeded(std::stop_token stop) {
    const std::lock_guard operation(loadOperation_);
    {
        const std::lock_guard lock(mutex_);
        // Either placement leaves one of these two set, so together they mark a finished load.
        if (loaded_.condStep || loaded_.stateModels) return;
    }
    const auto root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, stop);
    {
        // Recorded before the models load, so voices can be fetched even while the models are
        // still loading or after their loading failed.
        const std::lock_guard lock(mutex_);
        languageRootDirectory_ = root;
    }
    logger_.info("Loading PocketTTS CoreML models (language=" + std::string(rawValue(language_)) +
                 ", precision=" + std::string(caseName(precision_)) + ")...");

    // Filled privately and moved into place at the end. If any step throws, `loaded_` stays as it
    // was and the next call tries again.
    Contents loading;
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (platform::foundation::ProcessInfo::operatingSystemVersion() < platform::foundation::OperatingSystemVersion{15, 0, 0}) {
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
        }
        loadStatePipeline(root, loading);
    } else {
        const auto units = computeUnits_.resolved(placement_);
        const auto start = Clock::now();
        const bool ane = placement_ == PocketTtsModelPlacement::ane;
        const auto loadLogged = [&](std::string_view file, MLComputeUnits modelUnits) {
            auto model = load(root / file, modelUnits);
            logger_.info("Loaded " + std::string(file) + " (computeUnits=" + pocketTtsLabel(modelUnits) + ")");
            return model;
        };
        // One conditioner model serves as both the step and the prefill model, and below both
        // share one set of keys.
        const auto conditioning = loadLogged(ane ? names::condPrefillAneFile : names::condPrefillFile, units.conditioner);
        loading.condStep = conditioning;
        loading.condPrefill = conditioning;
        loading.flowlmStep = loadLogged(ane ? names::flowlmStepAneFile : names::flowlmStepFile(precision_), units.flowLM);
        loading.flowDecoder = loadLogged(names::flowDecoderFusedFile, units.flowDecoder);
        loading.mimiDecoder = loadLogged(names::mimiDecoderFile, units.mimiDecoder);

        const auto layers = transformerLayers(language_);
        using Kind = PocketTtsLayerKeys::ModelKind;
        // The keys for this placement follow from the layer count alone, while the others are
        // discovered from the loaded models, which must therefore exist by now.
        if (ane) {
            loading.condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
            loading.flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
        } else {
            loading.condLayerKeys = PocketTtsLayerKeys::discover(*conditioning, Kind::conditioner, layers, "cond_prefill");
            loading.flowlmLayerKeys = PocketTtsLayerKeys::discover(*loading.flowlmStep, Kind::flowLM, layers, "flowlm_step");
        }
        loading.condPrefillLayerKeys = loading.condLayerKeys;
        loading.mimiDecoderKeys = PocketTtsMimiKeys::discover(*loading.mimiDecoder);
        logger_.info("All PocketTTS models loaded in " + secondsSince(start) + "s");
    }
    // Both placements need the constants, so they are loaded after the branches join.
    loading.constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    logger_.info("PocketTTS constants loaded");

    const std::lock_guard lock(mutex_);
    loaded_ = std::move(loading);
}

// Fills only the state models and the decoder with its keys. The step models stay empty, so
// accessors such as `condStep` throw for this placement.
void PocketTtsModelStore::loadStatePipeline(const fs::path& languageRoot, Contents& loading) const {
    const auto start = Clock::now();
    const auto units = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    const auto bundle = languageRoot / names::pocketStateFile;
    // The same bundle is opened twice, once for each function, with the same compute units.
    PocketTtsStateModels models{load(bundle, units, std::string(names::StateFunction::prefill)),
                                load(bundle, units, std::string(names::StateFunction::generate))};
    logger_.info("Loaded " + std::string(names::pocketStateFile) + " (functions: prefill, generate; computeUnits=" +
                 pocketTtsLabel(units) + ")");
    const auto decoderUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    auto decoder = load(languageRoot / names::mimiDecoderFile, decoderUnits);
    // The keys are read before the decoder is moved away, since the moved-from pointer could no
    // longer be dereferenced.
    loading.mimiDecoderKeys = PocketTtsMimiKeys::discover(*decoder);
    loading.mimiDecoder = std::move(decoder);
    loading.stateModels = std::move(models);
    logger_.info("Loaded " + std::string(names::mimiDecoderFile) + " (computeUnits=" + pocketTtsLabel(decoderUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + secondsSince(start) + "s");
}

// Returns the one mutex that belongs to this voice, made on first request. It is shared because
// the caller locks it only after `mutex_` has been released.
std::shared_ptr<std::mutex> PocketTtsModelStore::voiceOperation(const std::string& voice) {
    const std::lock_guard lock(mutex_);
    auto& operation = voiceOperations_[voice];
    if (!operation) operation = std::make_shared<std::mutex>();
    return operation;
}

// Callers for the same voice queue up, and those after the first find the cached data; different
// voices can be fetched side by side. A failed fetch caches nothing, so a later call tries again.
PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice, std::stop_token stop) {
    const auto operation = voiceOperation(voice);
    const std::lock_guard running(*operation);
    fs::path root;
    {
        // Looked up only once the voice's mutex is held; a lookup before that would miss data
        // stored by the caller just waited for.
        const std::lock_guard lock(mutex_);
        if (const auto cached = voiceCache_.find(voice); cached != voiceCache_.end()) return cached->second;
        if (!languageRootDirectory_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
        root = *languageRootDirectory_;
    }
    auto data = PocketTtsResourceDownloader::ensureVoice(voice, language_, root, stop);
    const std::lock_guard lock(mutex_);
    // The returned copy is made while the lock is still held.
    return voiceCache_.emplace(voice, std::move(data)).first->second;
}

// Independent of `loadIfNeeded`: it uses the configured directory, not the recorded root, and a
// mutex of its own, so neither waits for the other.
void PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stop) {
    const std::lock_guard operation(encoderOperation_);
    {
        const std::lock_guard lock(mutex_);
        if (mimiEncoderModel_) return;
    }
    const auto units = computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
    const auto loadEncoder = [&](const fs::path& url, bool packLocal) {
        const auto start = Clock::now();
        auto model = load(url, units);
        {
            // The model and its origin change under one lock, so `clone` cannot pair one encoder
            // with the other's flag.
            const std::lock_guard lock(mutex_);
            mimiEncoderModel_ = std::move(model);
            mimiEncoderIsPackLocal_ = packLocal;
        }
        logger_.info("Mimi encoder loaded in " + secondsSince(start) + "s");
    };
    // Other languages prefer an encoder from their own pack and fall through to the shared one
    // when none is returned. English goes straight to the shared one.
    if (language_ != PocketTtsLanguage::english) {
        if (const auto packEncoder = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, stop)) {
            logger_.info("Loading pack-local Mimi encoder (" + std::string(rawValue(language_)) + ")...");
            loadEncoder(*packEncoder, true);
            return;
        }
    }
    const auto shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, stop);
    logger_.info("Loading Mimi encoder for voice cloning...");
    loadEncoder(shared, false);
}

// Only looks at the disk and downloads nothing. The answer is false until a root has been
// recorded, even if the files are there.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::optional<fs::path> root;
    {
        const std::lock_guard lock(mutex_);
        root = languageRootDirectory_;
    }
    if (!root) return false;
    // With an error code the check does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ignored;
    return fs::exists(*root / names::mimiEncoderV3File, ignored) ||
           fs::exists(root->parent_path().parent_path() / names::mimiEncoderFile, ignored);
}

bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
    const std::lock_guard lock(mutex_);
    return mimiEncoderIsPackLocal_;
}

// Takes the encoder and its flag under the lock and runs `cloner` outside it, so a long cloning
// does not block other readers. The local pointer keeps the encoder alive throughout.
PocketTtsVoiceData PocketTtsModelStore::clone(
    const std::function<PocketTtsVoiceData(const platform::coreml::MLModel&,
                                           const std::optional<PocketTtsVoiceCloner::SpeakerProjection>&)>& cloner) {
    Model encoder;
    bool packLocal = false;
    {
        const std::lock_guard lock(mutex_);
        encoder = mimiEncoderModel_;
        packLocal = mimiEncoderIsPackLocal_;
    }
    if (!encoder) throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    // Only the shared encoder goes with a projection. An empty one is still passed on, leaving the
    // decision to the cloner.
    const auto projection = packLocal ? std::nullopt : loadSpeakerProjection();
    return cloner(*encoder, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioURL) {
    return clone([&](const auto& encoder, const auto& projection) { return PocketTtsVoiceCloner::cloneVoice(audioURL, encoder, projection); });
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    return clone([&](const auto& encoder, const auto& projection) { return PocketTtsVoiceCloner::cloneVoice(samples, encoder, projection); });
}

// Returns the cached projection or reads its two matrices. Only a complete pair is cached, so
// files that arrive later are picked up by a later call. The files are read without the lock; two
// callers may both read them, and the second simply stores its result over the first.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    fs::path root;
    {
        const std::lock_guard lock(mutex_);
        if (speakerProjectionCache_) return speakerProjectionCache_;
        if (!languageRootDirectory_) return std::nullopt;
        root = *languageRootDirectory_;
    }
    // Each file must hold 32768 floats, which is 131072 bytes.
    constexpr std::size_t count = 32768;
    auto pinv = loadFloatBin(root.parent_path().parent_path() / names::encoderRecoverPinvFile, count);
    auto target = loadFloatBin(root / names::constantsBinDir / names::speakerProjWeightFile, count);
    if (pinv && target) {
        const std::lock_guard lock(mutex_);
        speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjectionCache_;
    }
    const std::string raw(rawValue(language_));
    // English returns empty without a warning; the messages below concern the other packs.
    if (language_ == PocketTtsLanguage::english) return std::nullopt;
    if (transformerLayers(language_) == 6) {
        logger_.warning("PocketTTS live voice cloning for the " + raw + " (6-layer) pack requires the pack-local " +
                        std::string(names::mimiEncoderV3File) +
                        ", which is unavailable \u2014 the shared-encoder fallback produces garbled/truncated output for this "
                        "pack. Retry once the encoder can be downloaded, or use the 24-layer variant (" + raw + "_24l) (#793).");
    } else {
        logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                        " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). Live "
                        "voice cloning will not place the voice correctly until they are available (#793).");
    }
    return std::nullopt;
}

// A file that cannot be read gives an empty result without a message, as absence is for the caller
// to judge. One of the wrong size is logged, since it exists but cannot be used.
std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& url, std::size_t expectedCount) const {
    std::string bytes;
    try {
        bytes = platform::foundation::readData(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (bytes.size() != expectedCount * sizeof(float)) {
        logger_.warning("PocketTTS projection file " + url.filename().string() + " has " + std::to_string(bytes.size()) +
                        " bytes, expected " + std::to_string(expectedCount * sizeof(float)) + "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    // Copied as raw bytes, so the file must be in the machine's own float format; the copy also
    // avoids reading floats from a buffer that need not be aligned for them.
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// A snapshot for callers that need several parts from the same load. The root is kept apart from
// `loaded_`, because it is known earlier, and is added here. The copied pointers keep the models
// alive for as long as the snapshot lives.
PocketTtsModelStore::Contents PocketTtsModelStore::contents() const {
    const std::lock_guard lock(mutex_);
    auto contents = loaded_;
    contents.repoDir = languageRootDirectory_;
    return contents;
}

PocketTtsModelStore::Model PocketTtsModelStore::condStep() const {
    return present(contents().condStep, "PocketTTS cond_step model not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::condPrefill() const {
    return present(contents().condPrefill, "PocketTTS cond_prefill model not loaded");
}
// Asks without throwing, unlike `condPrefill`, and needs no copy of the contents.
bool PocketTtsModelStore::hasCondPrefill() const {
    const std::lock_guard lock(mutex_);
    return loaded_.condPrefill != nullptr;
}
PocketTtsModelStore::Model PocketTtsModelStore::flowlmStep() const {
    return present(contents().flowlmStep, "PocketTTS flowlm_step model not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::flowDecoder() const {
    return present(contents().flowDecoder, "PocketTTS flow_decoder model not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::mimiDecoder() const {
    return present(contents().mimiDecoder, "PocketTTS mimi_decoder model not loaded");
}
PocketTtsModelStore::Model PocketTtsModelStore::mimiEncoder() const {
    // The encoder is not part of `Contents`, so it is read under the lock directly; the result is
    // copied before the lock is released.
    const std::lock_guard lock(mutex_);
    return present(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}
std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    return present(contents().constants, "PocketTTS constants not loaded");
}
fs::path PocketTtsModelStore::repoDir() const { return *present(contents().repoDir, "PocketTTS repository not loaded"); }
// Set only by the `.aneState` placement; with the others this throws.
PocketTtsStateModels PocketTtsModelStore::stateModels() const {
    return *present(contents().stateModels, "PocketTTS state models not loaded");
}
PocketTtsLayerKeys PocketTtsModelStore::condStepLayerKeys() const {
    return *present(contents().condLayerKeys, "PocketTTS cond_step layer keys not discovered");
}
// Passes an empty value through instead of throwing, because prefill keys are optional to callers.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillStepLayerKeys() const {
    return contents().condPrefillLayerKeys;
}
PocketTtsLayerKeys PocketTtsModelStore::flowLMStepLayerKeys() const {
    return *present(contents().flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
}
PocketTtsMimiKeys PocketTtsModelStore::mimiDecoderKeys() const {
    return *present(contents().mimiDecoderKeys, "PocketTTS mimi_decoder keys not discovered");
}

}  // namespace sonavox
