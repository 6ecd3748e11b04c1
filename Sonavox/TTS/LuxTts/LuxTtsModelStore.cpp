/*
 * Fetches, loads and hands out the models and tokenizer that synthesis needs. loadIfNeeded must
 * succeed before the encoder, decoder or tokenizer can be had; a vocoder needs only the folder
 * that call records, and is loaded when first asked for. One mutex guards the folder and the
 * loaded objects, and slow work runs between short locked sections. Callers get shared pointers,
 * so an object in use outlives an unload.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsModelStore.hpp"

#include <chrono>
#include <exception>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsResourceDownloader.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::LuxTts;
using platform::coreml::MLComputeUnits;

constexpr int smallBucket = 282;

}  // namespace

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride, ModelLoader loader)
    : directory_(std::move(directory)),
      variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride),
      loader_(loader ? std::move(loader) : ModelLoader([](const fs::path& path, const auto& configuration) {
          return platform::coreml::MLModel::load(path, configuration);
      })) {}

std::shared_ptr<platform::coreml::MLModel> LuxTtsModelStore::loadModel(const fs::path& repoDir,
                                                                       const std::string& fileName,
                                                                       MLComputeUnits units) const {
    const auto url = repoDir / fileName;
    std::error_code ignored;
    // The error code overload doesn't throw, so a path that can't be examined is also reported as
    // not found.
    if (!fs::exists(url, ignored)) throw LuxTtsError::modelFileNotFound(fileName);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    std::shared_ptr<platform::coreml::MLModel> model;
    try {
        model = loader_(url, configuration);
    } catch (const platform::concurrency::CancellationError&) {
        // Cancellation is caught ahead of the general handler so that callers can tell it from a
        // broken model.
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::corruptedModel(fileName, error.what());
    }
    // A loader may return null without throwing; stopping it here keeps null out of the members,
    // where null means not loaded.
    if (!model) throw LuxTtsError::corruptedModel(fileName, "no model");
    logger_.info("Loaded " + fileName);
    return model;
}

void LuxTtsModelStore::loadIfNeeded(DownloadProgressHandler progressHandler, std::stop_token stop) {
    {
        const std::lock_guard lock(mutex_);
        // The encoder stands for all three objects, since they are set together and reset together
        // under the lock. Two callers that both find it empty both load, and the later one's
        // objects replace the earlier one's.
        if (textEncoderModel_) return;
    }
    const auto folder = LuxTtsResourceDownloader::ensureModels(directory_, variant_, std::move(progressHandler), stop);
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the models load, so the folder stays known even if one of them then
        // fails.
        repoDirectory_ = folder;
    }
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    const auto units = computeUnitsOverride_.value_or(variant_ == names::aneVariant ? MLComputeUnits::cpuAndNeuralEngine
                                                                                     : MLComputeUnits::cpuAndGPU);
    // Loaded into locals and kept only when all of them load.
    auto textEncoder = loadModel(folder, names::textEncoderFile(variant_), units);
    auto fmDecoder = loadModel(folder, names::fmDecoderFile(variant_), units);
    auto tokenizer = std::make_shared<const LuxTtsTokenizer>(folder / names::tokensFile);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger_.info("LuxTTS models loaded in " + platform::foundation::formatFixed(seconds, 2) + "s");
    // Nothing below is likely to fail, and the single lock keeps other threads from seeing only
    // some of the three.
    const std::lock_guard lock(mutex_);
    textEncoderModel_ = std::move(textEncoder);
    fmDecoderModel_ = std::move(fmDecoder);
    loadedTokenizer_ = std::move(tokenizer);
}

std::shared_ptr<platform::coreml::MLModel> LuxTtsModelStore::textEncoder() const {
    const std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

std::shared_ptr<platform::coreml::MLModel> LuxTtsModelStore::fmDecoder() const {
    const std::lock_guard lock(mutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    const std::lock_guard lock(mutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    return loadedTokenizer_;
}

std::shared_ptr<platform::coreml::MLModel> LuxTtsModelStore::vocoder(int bucket) {
    fs::path folder;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) return found->second;
        if (!repoDirectory_) throw LuxTtsError::notInitialized();
        folder = *repoDirectory_;
    }
    const auto file = bucket == smallBucket ? names::vocoder282File : names::vocoder555File;
    // Without an override the vocoder runs on CPU and GPU for every variant, even the one whose
    // encoder and decoder use the Neural Engine.
    auto model = loadModel(folder, std::string(file), computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU));
    const std::lock_guard lock(mutex_);
    // If another thread stored this bucket during the load, try_emplace keeps that model and drops
    // this one, so all callers share one instance.
    return vocoderModels_.try_emplace(bucket, std::move(model)).first->second;
}

void LuxTtsModelStore::unload() {
    const std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    loadedTokenizer_.reset();
    // The folder is left set, so vocoder can load again right after this, while the other getters
    // throw until the next loadIfNeeded.
    vocoderModels_.clear();
}

}  // namespace sonavox
