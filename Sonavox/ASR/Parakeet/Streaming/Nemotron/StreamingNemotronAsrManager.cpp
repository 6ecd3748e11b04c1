/*
 * Loads a set of Core ML speech models and runs a live audio stream through them chunk by chunk,
 * gathering token ids and timings until the stream is finished. Converted samples collect in a
 * shared buffer, chunk-sized pieces are decoded from its front, and finishing pads and decodes
 * what remains. Loading, processing, finishing, resetting and cleanup go through the serializer,
 * while the mutex guards the fields for short reads and writes and is not held during model
 * predictions. Models must be loaded before audio is processed, and reset() separates one stream
 * from the next.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include <limits>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Limits of what a chunk pipeline can run; metadata beyond them is refused at load.
constexpr std::int64_t maxMelFeatures = 4096;
// With maxMelFeatures this bounds the mel input to 4096 * 2^20 = 2^32 values, well within the
// 64-bit index arithmetic used on those arrays.
constexpr std::int64_t maxChunkMelFrames = 1 << 20;

// Runs before the metadata is stored in config_, so a refused file throws and leaves the previous
// configuration in place. Later code relies on these ranges without checking them again.
void checkRunnable(const NemotronStreamingConfig& config) {
    const auto refuse = [](const std::string& what) {
        throw ASRError::processingFailed("metadata.json: " + what);
    };
    // The blank index is cast to a 32-bit lastToken when the stream state is built, so a larger
    // value would be cut to a different token.
    if (config.blankIdx < 0 || config.blankIdx > std::numeric_limits<std::int32_t>::max())
        refuse("blank_idx " + std::to_string(config.blankIdx) + " does not fit 32 bits");
    // prependMelCache copies totalMelFrames - preEncodeCache new frames, so this keeps that count
    // from going negative. With 70 total and 9 cached frames, 61 are left for new audio.
    if (config.preEncodeCache < 0 || config.totalMelFrames < config.preEncodeCache)
        refuse("total_mel_frames " + std::to_string(config.totalMelFrames) + " is below pre_encode_cache " +
               std::to_string(config.preEncodeCache));
    if (config.melFeatures < 1 || config.melFeatures > maxMelFeatures)
        refuse("mel_features " + std::to_string(config.melFeatures) + " is out of range");
    if (config.chunkMelFrames < 1 || config.chunkMelFrames > maxChunkMelFrames ||
        config.totalMelFrames > maxChunkMelFrames)
        refuse("chunk_mel_frames " + std::to_string(config.chunkMelFrames) + " is out of range");
    if (config.decoderLayers < 1 || config.decoderHidden < 1)
        refuse("decoder_layers and decoder_hidden must be positive");
}

}  // namespace

// The requested chunk size only selects which repository the downloading overload fetches; the
// sizes used for decoding come from config_. Without a configuration the models run on the CPU and
// the Neural Engine.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(platform::coreml::MLComputeUnits::cpuAndNeuralEngine))) {}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

// Returns a copy taken under the lock. The mutex is not recursive, so code that already holds it
// must read config_ directly instead of calling this.
NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

platform::coreml::MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

// The whole download and load runs inside the serializer, so no chunk can be decoded while the
// models are being replaced. A configuration passed here is stored, and later loads without one
// use it too.
void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& to,
                                             const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                             const DownloadProgressHandler& progressHandler) {
    serializer_.run([&] {
        if (configuration) {
            std::lock_guard lock(mutex_);
            mlConfiguration_ = *configuration;
        }
        const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
        const Repo repository = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
        // Has to name the same folder the hub fills for this repository under base, because the
        // load callback below reads from it.
        const fs::path folder = base / folderName(repository);
        // metadata.json and decoder_joint.mlmodelc are not listed because loadFromFolder treats
        // both as optional and tests for them itself.
        static const std::set<std::string> required{"encoder/encoder_int8.mlmodelc", "decoder.mlmodelc",
                                                    "joint.mlmodelc", "tokenizer.json"};
        ModelHub::loadWithRecovery(repository, base, required, std::nullopt, DownloadConfig{}, progressHandler, [&] {
            loadFromFolder(folder);
            return true;
        });
    });
}

// Loads a folder that is already on disk, with the stored configuration and without the hub; the
// requested chunk size plays no part.
void StreamingNemotronAsrManager::loadModels(const fs::path& from) {
    serializer_.run([&] { loadFromFolder(from); });
}

std::shared_ptr<const platform::coreml::MLModel> StreamingNemotronAsrManager::loadModel(
    const fs::path& file, const platform::coreml::MLModelConfiguration& configuration) const {
    return platform::coreml::MLModel::load(file, configuration);
}

// Must run inside the serializer. The order matters: metadata first, since the extractor and the
// stream state take their sizes from it, then the models, then a fresh state, which the encoder
// probe needs. Each part is stored as soon as it is ready, so a failure halfway keeps the parts
// loaded before it.
void StreamingNemotronAsrManager::loadFromFolder(const fs::path& from) {
    logger_.info("Loading Nemotron CoreML models from " + from.string() + "...");
    // Without metadata.json the current config_ stays in force.
    if (fs::exists(from / "metadata.json")) {
        NemotronStreamingConfig read(from / "metadata.json");
        checkRunnable(read);
        std::lock_guard lock(mutex_);
        config_ = read;
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    const auto configuration = mlConfiguration();
    {
        // Built before the lock is taken, because config() locks the same mutex and would deadlock
        // inside it.
        auto extractor = NemotronMelExtractor(config().melFeatures);
        std::lock_guard lock(mutex_);
        melExtractor_ = std::move(extractor);
    }
    // Opens the model outside the lock and holds the lock only for the assignment, so queries and
    // appendAudio are not blocked while a model loads.
    const auto store = [&](std::shared_ptr<const platform::coreml::MLModel>& field, const fs::path& file) {
        auto model = loadModel(from / file, configuration);
        std::lock_guard lock(mutex_);
        field = std::move(model);
    };
    store(encoder_, fs::path("encoder") / "encoder_int8.mlmodelc");
    store(decoder_, "decoder.mlmodelc");
    store(joint_, "joint.mlmodelc");
    if (fs::exists(from / "decoder_joint.mlmodelc")) {
        store(decoderJoint_, "decoder_joint.mlmodelc");
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
    }
    auto tokenizer = std::make_shared<const Tokenizer>(from / "tokenizer.json");
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = std::move(tokenizer);
    }
    // The probe throws notInitialized without a stream state, so one has to exist before it runs.
    resetStates();
    if (!encoderProducesNonZeroOutput()) {
        throw ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not "
            "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start "
            "failure in issue #739; re-download or update the encoder model.");
    }
    // Gives the first real chunk newly allocated arrays instead of the ones handed to the encoder
    // during the probe.
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config().chunkMs) + "ms chunks).");
}

// Builds the complete state first and swaps it in under the lock at the end, so an allocation that
// throws never leaves a half-built state. The null mel cache marks a stream with no previous
// chunk, and the blank index is the token the decoder is fed first.
void StreamingNemotronAsrManager::resetStates() {
    const auto config = this->config();
    auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    // The cache length starts at 1 here; later chunks carry the encoder's own cache_len_out
    // forward.
    caches.len->set(0, 1);
    StreamState state{std::move(caches.channel), std::move(caches.time), std::move(caches.len), nullptr,
                      EncoderCacheManager::createZeroArray({config.decoderLayers, 1, config.decoderHidden},
                                                           MLMultiArrayDataType::float32),
                      EncoderCacheManager::createZeroArray({config.decoderLayers, 1, config.decoderHidden},
                                                           MLMultiArrayDataType::float32),
                      static_cast<std::int32_t>(config.blankIdx)};
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

// Runs the encoder once on made-up mel input and looks for a single value other than zero. The
// encoder's outputs are only inspected, not stored, so the probe does not advance the stream.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    StreamState state;
    NemotronStreamingConfig config;
    {
        std::lock_guard lock(mutex_);
        if (!encoder_ || !state_) throw ASRError::notInitialized();
        encoder = encoder_;
        state = *state_;
        config = config_;
    }
    auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, config.melFeatures, config.totalMelFrames},
                                              MLMultiArrayDataType::float32);
    float* values = mel->data<float>();
    // Fills the input with a repeating pattern from 0.10 to 0.26, so no input value is zero.
    // Element 20, for example, gets 20 % 17 = 3 and thus 0.13.
    for (std::int64_t i = 0; i < mel->count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    length->set(0, static_cast<double>(config.totalMelFrames));
    const auto output = encoder->prediction(MLDictionaryFeatureProvider({{"mel", mel},
                                                                         {"mel_length", length},
                                                                         {"cache_channel", state.cacheChannel},
                                                                         {"cache_time", state.cacheTime},
                                                                         {"cache_len", state.cacheLen}}));
    const auto encoded = output->multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        // Stops at the first value that is not zero, so the full scan happens only when the output
        // is all zero.
        if (encoded->get(i) != 0) return true;
    }
    return false;
}

void StreamingNemotronAsrManager::appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    // The conversion works on the caller's buffer and stays outside the lock; only the insertion
    // needs it.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    serializer_.run([&] { processWholeChunks(); });
}

std::string StreamingNemotronAsrManager::process(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    {
        std::lock_guard lock(mutex_);
        // Checked before the audio is appended, so a call without loaded models throws and leaves
        // the buffer as it was.
        if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
    }
    appendAudio(buffer);
    processBufferedAudio();
    return "";
}

// Decodes from the front of the buffer until less than one chunk is left. With a chunk of 100
// samples and 250 buffered, it decodes two chunks and leaves 50. Callers must already be inside
// the serializer.
void StreamingNemotronAsrManager::processWholeChunks() {
    std::size_t chunk;
    {
        std::lock_guard lock(mutex_);
        if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
        chunk = static_cast<std::size_t>(config_.chunkSamples());
    }
    while (true) {
        std::vector<float> samples;
        {
            std::lock_guard lock(mutex_);
            if (audioBuffer_.size() < chunk) return;
            // Copies the samples without removing them, so if processChunk throws they are still
            // at the front and the next call decodes the same chunk.
            samples.assign(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
        }
        processChunk(samples);
        std::lock_guard lock(mutex_);
        // The lock was released during decoding, so the size is read again and the range is kept
        // inside the buffer.
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(std::min(chunk, audioBuffer_.size())));
    }
}

std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().first; }

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    return serializer_.run([&] {
        {
            std::lock_guard lock(mutex_);
            if (!tokenizer_ || !melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
        }
        // Called directly and not through processBufferedAudio, because this code already runs
        // inside the serializer.
        processWholeChunks();
        std::vector<float> tail;
        {
            std::lock_guard lock(mutex_);
            if (!audioBuffer_.empty()) {
                tail = audioBuffer_;
                // The encoder works on full chunks, so the rest is filled with silence: 50 samples
                // of a 100-sample chunk get 50 zeros. An empty buffer skips this, and no chunk of
                // pure silence is decoded.
                tail.resize(static_cast<std::size_t>(config_.chunkSamples()), 0.0f);
            }
        }
        if (!tail.empty()) {
            processChunk(tail);
            std::lock_guard lock(mutex_);
            audioBuffer_.clear();
        }
        std::lock_guard lock(mutex_);
        const std::string text = tokenizer_->decode(accumulatedTokenIds_);
        // Moves the timings out and leaves the accumulator empty, so getTokenTimings() has nothing
        // to return until more tokens are decoded. The encoder caches, decoder state and frame
        // base are kept, so audio added without a reset() continues the same timeline.
        lastFinishTokenTimings_ = std::exchange(accumulatedTokenTimings_, {});
        accumulatedTokenIds_.clear();
        return std::pair{text, lastFinishTokenTimings_};
    });
}

void StreamingNemotronAsrManager::resetAccumulators() {
    std::lock_guard lock(mutex_);
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
}

// The accumulators are cleared first, so text and audio are gone even if rebuilding the state
// fails; that failure is logged and not thrown.
void StreamingNemotronAsrManager::reset() {
    serializer_.run([&] {
        resetAccumulators();
        try {
            resetStates();
        } catch (const std::exception& error) {
            logger_.error(std::string("Failed to reset states: ") + error.what());
        }
    });
}

void StreamingNemotronAsrManager::cleanup() {
    serializer_.run([&] {
        resetAccumulators();
        try {
            resetStates();
        } catch (const std::exception& error) {
            logger_.error(std::string("Failed to reset states: ") + error.what());
        }
        std::lock_guard lock(mutex_);
        // With these fields empty, processing and finishing throw notInitialized until models are
        // loaded again. The configuration and the partial callback are kept.
        melExtractor_.reset();
        encoder_.reset();
        decoder_.reset();
        joint_.reset();
        decoderJoint_.reset();
        tokenizer_.reset();
        state_.reset();
        logger_.info("StreamingNemotronAsrManager resources cleaned up");
    });
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

// processChunk copies the callback under this lock when it publishes a chunk, so a callback set
// during decoding already receives that chunk's transcript.
void StreamingNemotronAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Decodes the tokens gathered since the last finish or reset, and returns an empty string when no
// tokenizer is loaded.
std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

}  // namespace sonavox
