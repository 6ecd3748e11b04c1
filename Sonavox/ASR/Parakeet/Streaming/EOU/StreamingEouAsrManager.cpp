/*
 * Turns a live audio stream into text with end-of-utterance models. Audio is converted and
 * appended to a buffer, overlapping windows are cut from its front and decoded, and the tokens
 * pile up until finish() returns them as text. Loading, window processing, finishing, resetting
 * and cleaning up go through serializer_, so that they do not interleave. The mutex guards the
 * fields for short moments only, which lets audio arrive and getters answer while a window is
 * being decoded. Models must be loaded before audio is processed, and loading again drops audio
 * still in the buffer.
 */
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::ParakeetEOU;
using platform::coreml::MLMultiArrayDataType;

constexpr std::string_view fusedFile = "decoder_joint_decision_fused.mlmodelc";

Repo repoOf(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return Repo::parakeetEou160;
        case StreamingChunkSize::ms320: return Repo::parakeetEou320;
        case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    // Reached only by a value outside the enum; the switch covers all three variants.
    return Repo::parakeetEou160;
}

}  // namespace

// Only settings are stored here; the models come later through loadModels(). Without a
// configuration, the default one for CPU and Neural Engine is used.
StreamingEouAsrManager::StreamingEouAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : chunkSize_(chunkSize),
      debugFeatures_(debugFeatures),
      melProcessor_(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive,
                    false),
      configuration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(platform::coreml::MLComputeUnits::cpuAndNeuralEngine))),
      eouDebounceMs_(eouDebounceMs) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

std::string StreamingEouAsrManager::displayName() const {
    // Shows the window length and not the variant's name, so ms320 reads "630ms".
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& to,
                                        const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    serializer_.run([&] {
        if (configuration) {
            // Locked just for the assignment. Holding the mutex through the download would block
            // each getter and appendAudio until it ended.
            std::lock_guard lock(mutex_);
            configuration_ = *configuration;
        }
        const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming");
        const Repo repo = repoOf(chunkSize_);
        const fs::path folder = base / folderName(repo);
        // Loading is passed in as a callback, so an exception from loadFromFolder passes through
        // loadWithRecovery first.
        ModelHub::loadWithRecovery(repo, base, names::requiredModels(), std::nullopt, DownloadConfig{}, progressHandler,
                                   [&] {
                                       loadFromFolder(folder);
                                       return true;
                                   });
    });
}

void StreamingEouAsrManager::loadModels(const fs::path& from) {
    serializer_.run([&] { loadFromFolder(from); });
}

// Must run inside serializer_, as both loadModels overloads do. It replaces the models one by one,
// and no window may be decoded while old and new ones are mixed.
void StreamingEouAsrManager::loadFromFolder(const fs::path& from) {
    logger_.info("Loading CoreML models from " + from.string() + "...");
    // One copy serves all the models, so they share the same settings.
    const auto configuration = this->configuration();
    const auto store = [&](std::shared_ptr<const platform::coreml::MLModel>& field, std::string_view file) {
        // The slow load happens before the lock is taken; the lock covers only the pointer swap.
        auto model = loadModel(from / file, configuration);
        std::lock_guard lock(mutex_);
        field = std::move(model);
    };
    store(streamingEncoder_, names::encoderFile);
    store(decoder_, names::decoderFile);
    store(joint_, names::jointFile);
    auto tokenizer = std::make_shared<const Tokenizer>(from / names::vocab);
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = std::move(tokenizer);
    }

    std::shared_ptr<const platform::coreml::MLModel> fused;
    const char* switchValue = std::getenv("SONIQ_EOU_FUSED");
    // Only the exact value "1" turns the fused model on. getenv returns null for an unset
    // variable, so that is tested first.
    if (switchValue && std::string_view(switchValue) == "1") {
        // A missing file is not an error: fused stays null and the separate decoder and joint
        // models are used.
        if (fs::exists(from / fusedFile)) {
            fused = loadModel(from / fusedFile, configuration);
            logger_.info("SONIQ_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("SONIQ_EOU_FUSED=1 set but " + std::string(fusedFile) + " not found in " + from.string() +
                            "; using reference decoder+joint path");
        }
    }
    {
        std::lock_guard lock(mutex_);
        // Built after the stores above, since it takes its own shared pointers to the models.
        // Replacing decoder_ or joint_ later would not reach an existing RnntDecoder.
        rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, std::move(fused));
    }
    // Called outside any locked scope because resetCaches takes the mutex itself.
    resetCaches();
    {
        std::lock_guard lock(mutex_);
        audioBuffer_.clear();
    }
    logger_.info("Models loaded successfully.");
}

std::shared_ptr<const platform::coreml::MLModel> StreamingEouAsrManager::loadModel(
    const fs::path& file, const platform::coreml::MLModelConfiguration& configuration) const {
    return platform::coreml::MLModel::load(file, configuration);
}

void StreamingEouAsrManager::resetCaches() {
    // The middle dimension matches the 128 mel bands set up in the constructor, and the last
    // depends on the variant: ms320 gives {1, 128, 9}, the other two {1, 128, 16}. All arrays are
    // created before the lock, so a failure leaves the old caches in place.
    auto preCache = EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)}, MLMultiArrayDataType::float32);
    auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    std::lock_guard lock(mutex_);
    caches_ = Caches{std::move(preCache), std::move(caches.channel), std::move(caches.time), std::move(caches.len)};
}

void StreamingEouAsrManager::appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    // Conversion runs before the lock, so a long buffer does not hold up the other users of the
    // mutex.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    // NaN, infinite and negative values are refused because converting them to an unsigned count
    // below would not be defined.
    if (!std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("injectSilence needs a finite duration of at least 0 seconds");
    // The buffer holds 16 kHz samples, so 0.5 seconds adds 8000 zeros; a fraction of a sample is
    // dropped.
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), count, 0.0f);
}

void StreamingEouAsrManager::processBufferedAudio() {
    serializer_.run([&] { processWindows(); });
}

std::string StreamingEouAsrManager::process(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    appendAudio(buffer);
    processBufferedAudio();
    // The result is always empty. The text is available from getPartialTranscript() or finish().
    return "";
}

// Needs a full window but removes only one shift. For ms320, 15200 buffered samples give two
// windows of 10080; each removes 5120, and 4960 samples stay as the start of the next one.
void StreamingEouAsrManager::processWindows() {
    const auto chunk = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
    while (true) {
        std::vector<float> window;
        {
            std::lock_guard lock(mutex_);
            if (audioBuffer_.size() < chunk) return;
            window.assign(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
        }
        // Decoded without the mutex. Appending adds only at the end and resets wait in
        // serializer_, so the front of the buffer is still this window when it is erased. If
        // decoding throws, the window is not erased.
        processChunkAndDecode(window);
        std::lock_guard lock(mutex_);
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer_.size())));
    }
}

std::string StreamingEouAsrManager::finish() {
    return serializer_.run([&] {
        // Full windows go first, so the loop below normally deals only with a remainder shorter
        // than one window.
        processWindows();
        // The tail: padded windows, each advancing by a shift, until every sample was decoded.
        const auto chunk = static_cast<std::size_t>(chunkSamples(chunkSize_));
        const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
        while (true) {
            std::vector<float> window(chunk, 0.0f);
            {
                std::lock_guard lock(mutex_);
                if (audioBuffer_.empty()) break;
                // Samples beyond the copied ones stay zero. With 6000 samples left, ms320 decodes
                // one padded window, drops 5120, then decodes a second one for the remaining 880.
                std::copy_n(audioBuffer_.begin(), std::min(chunk, audioBuffer_.size()), window.begin());
            }
            processChunkAndDecode(window);
            std::lock_guard lock(mutex_);
            audioBuffer_.erase(audioBuffer_.begin(),
                               audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer_.size())));
        }
        std::lock_guard lock(mutex_);
        // Before loading there is nothing to decode with, so the result is empty and the token
        // lists are left alone.
        if (!tokenizer_) return std::string();
        const std::string text = tokenizer_->decode(accumulatedTokenIds_);
        // Cleared under the same lock as the decoding, so no reader sees tokens that were already
        // returned. Caches and the chunk counter are not touched here; reset() renews them.
        accumulatedTokenIds_.clear();
        accumulatedTokenTimestampsMs_.clear();
        accumulatedRawTokenStrings_.clear();
        accumulatedEouTimestampsMs_.clear();
        return text;
    });
}

// Must run inside serializer_. The mutex is released before resetCaches, which locks it again.
void StreamingEouAsrManager::resetState() {
    {
        std::lock_guard lock(mutex_);
        std::int64_t processed = processedChunks_;
        StreamingAsrUtils::resetSharedState(audioBuffer_, accumulatedTokenIds_, processed);
        processedChunks_ = processed;
        accumulatedTokenTimestampsMs_.clear();
        accumulatedRawTokenStrings_.clear();
        accumulatedEouTimestampsMs_.clear();
        debugFeatureBuffer_.clear();
        eouDetected_ = false;
        eouFirstDetectedAt_.reset();
        totalSamplesProcessed_ = 0;
    }
    try {
        resetCaches();
    } catch (const std::exception& error) {
        // A failure is logged and not passed on, so the previous caches stay and the RNN-T decoder
        // is still reset.
        logger_.error(std::string("Failed to reset caches: ") + error.what());
    }
    // Null until models are loaded. It is read without the mutex because loading and cleanup,
    // which replace it, also run in serializer_.
    if (rnntDecoder_) rnntDecoder_->resetState();
}

void StreamingEouAsrManager::reset() {
    serializer_.run([&] { resetState(); });
}

void StreamingEouAsrManager::cleanup() {
    serializer_.run([&] {
        // Cleaning up never fails: the models go even when the decoder's state could not be renewed.
        try {
            resetState();
        } catch (const std::exception&) {
        }
        // Callbacks, configuration and debounce time survive, so the object can be used again
        // after another loadModels().
        std::lock_guard lock(mutex_);
        streamingEncoder_.reset();
        decoder_.reset();
        joint_.reset();
        rnntDecoder_.reset();
        tokenizer_.reset();
        caches_.reset();
        logger_.info("StreamingEouAsrManager resources cleaned up");
    });
}

void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    // Both setters write the same field, so the later call replaces the earlier callback.
    setPartialCallback(std::move(callback));
}

void StreamingEouAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setEouCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    // Decodes the whole token list on each call, so the cost grows with the length of the
    // utterance. Gives an empty string before loading and after cleanup.
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can keep it while decoding goes on.
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

platform::coreml::MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const {
    nlohmann::json document;
    {
        std::lock_guard lock(mutex_);
        // The features are copied into the document under the lock, and the slow formatting and
        // writing happen after it is released.
        document["mel_features"] = debugFeatureBuffer_;
        document["count"] = debugFeatureBuffer_.size();
    }
    platform::foundation::AtomicFile::write(file, document.dump(2), 0644);
    // The count is taken from the document and not from the buffer, so it matches what was written
    // even if the buffer has changed since.
    logger_.info("Dumped " + std::to_string(document["count"].get<std::size_t>()) + " features to " + file.string());
}

std::vector<std::int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame,
                                                                           const std::vector<std::int64_t>& tokenFrames,
                                                                           std::int64_t frameDurationMs) {
    std::vector<std::int64_t> times;
    times.reserve(tokenFrames.size());
    // Token frames are relative to baseFrame. With a base of 10 and 80 ms per frame, frames 0 and
    // 3 become 800 and 1040 ms. The order is kept, and an empty list gives an empty result.
    for (const auto frame : tokenFrames) times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

}  // namespace sonavox
