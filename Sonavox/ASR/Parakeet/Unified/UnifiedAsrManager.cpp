/*
 * Transcribes complete recordings with the offline encoder, either from samples passed in directly
 * or from audio collected by appendAudio() and handed over by finish(). Loading, transcribing and
 * resetting run one at a time through the serializer, while a separate state lock guards the
 * members for short reads and writes. Appending and reading the last transcript need just that
 * lock, so they can proceed during a transcription.
 */
#include "Sonavox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::ParakeetUnified;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

}  // namespace

// Without a given configuration, the encoder defaults to the CPU and Neural Engine. No model is
// opened here.
UnifiedAsrManager::UnifiedAsrManager(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))) {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

void UnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

// Fetches the offline model set if needed and opens it from the repository's folder under the base
// directory. A given configuration is remembered for later loads as well.
void UnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                   const std::optional<MLModelConfiguration>& configuration,
                                   const DownloadProgressHandler& progressHandler) {
    serializer_.run([&] {
        if (configuration) {
            // Released before loading starts, because loadFromFolder() locks the same
            // non-recursive mutex to read the configuration.
            std::lock_guard lock(mutex_);
            mlConfiguration_ = *configuration;
        }
        const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
        const fs::path folder = base / folderName(Repo::parakeetUnified);
        const std::set<std::string> required{std::string(names::offlineEncoderFile(encoderPrecision_)),
                                             std::string(names::decoderFile), std::string(names::jointDecisionFile),
                                             std::string(names::vocab)};
        // Both precisions name an explicit variant here, which goes with the offline encoder file
        // required above.
        const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
        ModelHub::loadWithRecovery(Repo::parakeetUnified, base, required, variant, DownloadConfig{}, progressHandler, [&] {
            loadFromFolder(folder);
            return true;
        });
    });
}

void UnifiedAsrManager::loadModels(const fs::path& from) {
    serializer_.run([&] { loadFromFolder(from); });
}

std::shared_ptr<const platform::coreml::MLModel> UnifiedAsrManager::loadModel(
    const fs::path& file, const MLModelConfiguration& configuration) const {
    return platform::coreml::MLModel::load(file, configuration);
}

// Each model is opened without the state lock and stored under a short one. If a later file fails,
// the error is thrown and the models already stored remain. The tokenizer, decoder and extractor
// are built from local values and published together at the end.
void UnifiedAsrManager::loadFromFolder(const fs::path& from) {
    logger_.info("Loading Parakeet Unified offline CoreML models from " + from.string() + "...");
    // Used for the decoder and joint models, which stay on the CPU whatever the caller configured
    // for the encoder.
    MLModelConfiguration decoderConfiguration;
    decoderConfiguration.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration = mlConfiguration();
    // For int8, a request for all compute units is narrowed to the CPU and Neural Engine. This
    // starts from a fresh configuration, so the caller's other settings are not carried over.
    if (encoderPrecision_ == UnifiedEncoderPrecision::int8 && encoderConfiguration.computeUnits == MLComputeUnits::all) {
        encoderConfiguration = MLModelConfiguration{};
        encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }
    try {
        auto encoder = loadModel(from / names::offlineEncoderFile(encoderPrecision_), encoderConfiguration);
        std::lock_guard lock(mutex_);
        encoder_ = std::move(encoder);
    } catch (const std::exception& error) {
        // Logs extra advice for int8, then rethrows for both precisions so that loading does not
        // appear to have succeeded.
        if (encoderPrecision_ == UnifiedEncoderPrecision::int8) {
            logger_.error(std::string("int8 unified encoder failed to load. On some A-series chips (A16 verified) it "
                                      "cannot build an execution plan on any compute unit even from an intact download "
                                      "\u2014 retry with encoderPrecision: .fp16 (issue #828). Underlying error: ") +
                          error.what());
        }
        throw;
    }
    auto decoder = loadModel(from / names::decoderFile, decoderConfiguration);
    {
        std::lock_guard lock(mutex_);
        decoder_ = decoder;
    }
    auto joint = loadModel(from / names::jointDecisionFile, decoderConfiguration);
    {
        std::lock_guard lock(mutex_);
        jointDecision_ = joint;
    }
    auto tokenizer = std::make_shared<const Tokenizer>(from / names::vocab);
    auto rnntDecoder = std::make_unique<UnifiedRnntDecoder>(decoder, joint, config_);
    // The extractor is sized for 15 s of audio, 240000 samples at 16000 Hz, rather than for the
    // streaming window in the configuration.
    auto extractor = UnifiedMelExtractor::make(config_.melFeatures, 15 * config_.sampleRate);
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = std::move(tokenizer);
        rnntDecoder_ = std::move(rnntDecoder);
        melExtractor_ = std::move(extractor);
    }
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

// Replaces any earlier session. Construction happens before the state lock is taken, and the
// serializer keeps the swap from falling in the middle of a transcription.
void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config) {
    serializer_.run([&] {
        auto session = std::make_shared<VocabularyBoostingSession>(
            vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
        std::lock_guard lock(mutex_);
        vocabularyBoosting_ = std::move(session);
        logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
    });
}

// Blocks until earlier operations are done. The span is not copied here, so the caller must keep
// its samples alive and unchanged until the call returns.
std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    return serializer_.run([&] { return transcribeSamples(samples); });
}

// Resamples on the calling thread before queueing; the local vector outlives the blocking call
// that reads it.
std::string UnifiedAsrManager::transcribe(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(samples);
}

// Stores audio without transcribing it. Resampling is done before the lock, and a running finish()
// does not block the append for its whole length.
void UnifiedAsrManager::appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

// Transcribes a snapshot of the buffered audio and then removes that part. If transcription
// throws, the buffer and last transcript are left untouched, so the same audio can be tried again.
std::string UnifiedAsrManager::finish() {
    return serializer_.run([&] {
        std::vector<float> samples;
        {
            std::lock_guard lock(mutex_);
            // Copied rather than moved, so the audio is still there after a failure. The later
            // erase by count fits because appends add at the end, and reset() and cleanup() wait
            // for the serializer. With 48000 samples copied and 8000 appended meanwhile, those
            // 8000 remain.
            samples = bufferedSamples_;
        }
        const std::string text = transcribeSamples(samples);
        PartialTranscriptCallback callback;
        {
            std::lock_guard lock(mutex_);
            // Only what was transcribed: audio appended meanwhile stays for the next cycle.
            bufferedSamples_.erase(bufferedSamples_.begin(),
                                   bufferedSamples_.begin() + static_cast<std::ptrdiff_t>(samples.size()));
            lastTranscript_ = text;
            callback = partialCallback_;
        }
        // Called with the state lock released, so the callback can read the partial transcript
        // without deadlocking. The serialized operation is still in progress at this point.
        if (callback) callback(text);
        return text;
    });
}

// Clears the stream's audio and text and the decoder's state. The models, callback and vocabulary
// session survive.
void UnifiedAsrManager::resetState() {
    std::lock_guard lock(mutex_);
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_) rnntDecoder_->reset();
}

void UnifiedAsrManager::reset() {
    serializer_.run([&] { resetState(); });
}

// A failed reset does not stop the models from being released. After this, the models must be
// loaded again before transcribing; the stored configuration is still there for that.
void UnifiedAsrManager::cleanup() {
    serializer_.run([&] {
        try {
            resetState();
        } catch (const std::exception&) {
        }
        // The second lock is separate because resetState() takes and releases the mutex itself.
        std::lock_guard lock(mutex_);
        encoder_.reset();
        decoder_.reset();
        jointDecision_.reset();
        rnntDecoder_.reset();
        melExtractor_.reset();
        tokenizer_.reset();
        logger_.info("UnifiedAsrManager resources cleaned up");
    });
}

void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Returns the text of the last successful finish(), which is empty before the first one and after
// a reset. It does not change while a transcription is running.
std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

}  // namespace sonavox
