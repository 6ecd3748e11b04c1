/*
 * Holds the installed model set behind one mutex and turns audio from a buffer, a file or raw
 * samples into text. The constructor and loadModels both go through install, which swaps the whole
 * set under the lock, and installed copies it out again so that a pass can work without the lock.
 * Buffer and in-memory file input is resampled and joins the span overload, while large files go
 * to a disk-backed store and the chunk processor. Audio longer than one model window runs inside a
 * progress session that is finished or failed with the transcription.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/AudioSourceFactory.hpp"
#include "Sonavox/Shared/MLArrayCache.hpp"
#include "platform/AVFAudio/AVAudioFile.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Runs a transcription; a long one in a progress session of `emitter`, which it finishes on
// success and fails with the error otherwise.
template <typename Transcription>
ASRResult inProgressSession(ProgressEmitter& emitter, bool isLong, Transcription&& transcription) {
    // Short audio neither opens nor ends a session, so a stream a listener already holds stays
    // open for the next long transcription.
    if (!isLong) return transcription();
    emitter.ensureSession();
    try {
        auto result = transcription();
        emitter.finishSession();
        return result;
    } catch (...) {
        // The listeners of the stream get the same exception that the bare throw below hands to
        // the caller.
        emitter.failSession(std::current_exception());
        throw;
    }
}

}  // namespace

// The punctuation ids start from the constants, so they are usable without models; install then
// replaces them with ids looked up in the set's own vocabulary.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)),
      punctuationTokenIds_(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end()) {
    if (models) install(std::make_shared<const AsrModels>(std::move(*models)));
    // This runs for every manager, worker clones included, with or without models. The first shape
    // is one full window, 1 by 240,000 samples.
    sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    progressEmitter_->ensureSession();
}

// The vocabulary and punctuation ids are built before the lock is taken, so an exception there
// leaves the earlier set whole and other threads wait only for the assignments. Those share one
// lock, so installed never sees models of one set with the vocabulary of another. The prediction
// options are not part of a set and stay as they were.
void AsrManager::install(std::shared_ptr<const AsrModels> models) {
    auto vocabulary = std::make_shared<const Vocabulary>(models->vocabulary());
    auto punctuation = ASRConstants::punctuationTokenIds(*vocabulary);
    const std::lock_guard lock(mutex_);
    preprocessorModel_ = models->preprocessor();
    encoderModel_ = models->encoder();
    decoderModel_ = models->decoder();
    jointModel_ = models->joint();
    asrModels_ = std::move(models);
    vocabulary_ = std::move(vocabulary);
    punctuationTokenIds_ = std::move(punctuation);
}

// The initialisers must follow the member order of Installed: the first four have the same type,
// so swapping two of them would still compile. The copied shared pointers keep the models alive
// for a pass even if cleanup or loadModels runs meanwhile.
AsrManager::Installed AsrManager::installed() const {
    const std::lock_guard lock(mutex_);
    return {preprocessorModel_, encoderModel_,    decoderModel_,        jointModel_,
            asrModels_,         vocabulary_,      punctuationTokenIds_, predictionOptions_};
}

void AsrManager::loadModels(AsrModels models) {
    logger_.info("Loading AsrManager with provided models");
    install(std::make_shared<const AsrModels>(std::move(models)));
    logger_.info("AsrManager loaded successfully with provided models");
}

std::shared_ptr<const AsrModels> AsrManager::asrModels() const {
    const std::lock_guard lock(mutex_);
    return asrModels_;
}

AsrManager::Model AsrManager::preprocessorModel() const {
    const std::lock_guard lock(mutex_);
    return preprocessorModel_;
}

AsrManager::Model AsrManager::encoderModel() const {
    const std::lock_guard lock(mutex_);
    return encoderModel_;
}

AsrManager::Model AsrManager::decoderModel() const {
    const std::lock_guard lock(mutex_);
    return decoderModel_;
}

AsrManager::Model AsrManager::jointModel() const {
    const std::lock_guard lock(mutex_);
    return jointModel_;
}

void AsrManager::setPreprocessorModel(Model model) {
    const std::lock_guard lock(mutex_);
    preprocessorModel_ = std::move(model);
}

void AsrManager::setEncoderModel(Model model) {
    const std::lock_guard lock(mutex_);
    encoderModel_ = std::move(model);
}

void AsrManager::setDecoderModel(Model model) {
    const std::lock_guard lock(mutex_);
    decoderModel_ = std::move(model);
}

void AsrManager::setJointModel(Model model) {
    const std::lock_guard lock(mutex_);
    jointModel_ = std::move(model);
}

// The version queries, isAvailable and makeWorkerClone follow the set recorded here, while this
// manager's own passes keep using the separately held models.
void AsrManager::setAsrModels(std::shared_ptr<const AsrModels> models) {
    const std::lock_guard lock(mutex_);
    asrModels_ = std::move(models);
}

std::shared_ptr<const AsrManager::Vocabulary> AsrManager::vocabulary() const {
    const std::lock_guard lock(mutex_);
    return vocabulary_;
}

// The punctuation ids are not derived again here; a vocabulary with other ids needs
// setPunctuationTokenIds as well. The map is replaced, not edited, so a reader holding the earlier
// pointer keeps a consistent one.
void AsrManager::setVocabulary(Vocabulary vocabulary) {
    auto shared = std::make_shared<const Vocabulary>(std::move(vocabulary));
    const std::lock_guard lock(mutex_);
    vocabulary_ = std::move(shared);
}

std::unordered_set<std::int64_t> AsrManager::punctuationTokenIds() const {
    const std::lock_guard lock(mutex_);
    return punctuationTokenIds_;
}

void AsrManager::setPunctuationTokenIds(std::unordered_set<std::int64_t> ids) {
    const std::lock_guard lock(mutex_);
    punctuationTokenIds_ = std::move(ids);
}

platform::coreml::MLPredictionOptions AsrManager::predictionOptions() const {
    const std::lock_guard lock(mutex_);
    return predictionOptions_;
}

void AsrManager::setPredictionOptions(platform::coreml::MLPredictionOptions options) {
    const std::lock_guard lock(mutex_);
    predictionOptions_ = std::move(options);
}

std::int64_t AsrManager::decoderLayerCount() const {
    const auto version = modelVersion();
    return version ? decoderLayers(*version) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    const auto models = asrModels();
    if (!models) return std::nullopt;
    return models->version();
}

std::int64_t AsrManager::parallelChunkConcurrency() const {
    // A configured 0 or negative value becomes 1, so there is always at least one worker's share.
    return std::max<std::int64_t>(config_.parallelChunkConcurrency(), 1);
}

bool AsrManager::melChunkContext() const {
    // The test is whether an override exists, not its value, so an explicit false also wins over
    // the version's default.
    if (const auto override = config_.melChunkContextOverride()) return *override;
    const auto version = modelVersion();
    return !version || !isV3Family(*version);
}

// Reads the fields directly because modelVersion and the getters lock the same non-recursive
// mutex. The decoder and joint models are always needed.
bool AsrManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    if (!decoderModel_ || !jointModel_) return false;
    // A fused version has no separate encoder to ask for. With no set recorded the version is
    // unknown, and a preprocessor, decoder and joint model put in by the setters are enough.
    if (!asrModels_ || hasFusedEncoder(asrModels_->version())) return preprocessorModel_ != nullptr;
    return preprocessorModel_ && encoderModel_;
}

// The clone is built from the recorded set, so models, vocabulary, punctuation ids or prediction
// options changed through the setters do not carry over. It has its own lock and its own progress
// emitter.
std::shared_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    const auto models = asrModels();
    if (!models) return nullptr;
    return std::make_shared<AsrManager>(config_, *models);
}

ProgressStream AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

// The cache is shared by the process, so this also empties it for other managers and clones.
void AsrManager::reset() { sharedMLArrayCache().clear(); }

void AsrManager::cleanup() {
    {
        // The lock covers only the releases; clearing the cache and logging need none of the
        // guarded fields. The vocabulary pointer is left alone, which keeps it non-null for
        // convertTokensToText.
        const std::lock_guard lock(mutex_);
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

ASRResult AsrManager::transcribe(const platform::avfaudio::AVAudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // Conversion comes before the span overload opens any session, so a converter error reaches
    // the caller without failing a progress stream.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribe(samples, decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    if (config_.streamingEnabled()) {
        // Estimates the length after resampling from the file header alone, rounding up: 480,001
        // frames at 48 kHz with a 16 kHz target give 160,000.33, hence 160,001. The inner scope
        // closes the file before either path opens it again.
        double estimatedSamples = 0;
        {
            const platform::avfaudio::AVAudioFile file(url);
            estimatedSamples = std::ceil(static_cast<double>(config_.sampleRate()) /
                                         file.processingFormat().sampleRate() * static_cast<double>(file.length()));
        }
        // A file exactly at the threshold is still read whole. The disk-backed path does not take
        // the caller's decoder state, so that state stays unchanged there.
        if (estimatedSamples > static_cast<double>(config_.streamingThreshold())) {
            return transcribeDiskBacked(url, language, std::move(stop));
        }
    }
    const auto samples = audioConverter_.resampleAudioFile(url);
    return transcribe(samples, decoderState, language, std::move(stop));
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, std::optional<Language> language,
                                           std::stop_token stop) {
    // Checked before the conversion, so that a manager without models does not write a whole
    // temporary store first. The clock starts next, which makes the processing time include the
    // conversion.
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto startTime = Clock::now();
    const auto store = std::make_shared<DiskBackedAudioSampleSource>(
        AudioSourceFactory().makeDiskBackedSource(url, static_cast<int>(config_.sampleRate())).source);
    const auto sampleCount = store->sampleCount();
    if (sampleCount < ASRConstants::minimumRequiredSamples(config_.sampleRate())) {
        // The removal guard exists only inside the lambda below, so this early exit has to clean
        // up the store itself.
        store->cleanup();
        throw ASRError::invalidAudioData();
    }
    return inProgressSession(*progressEmitter_, sampleCount > ASRConstants::maxModelSamples, [&] {
        // The temporary file goes however the transcription ends, before its session does.
        const struct StoreRemoval {
            const DiskBackedAudioSampleSource& store;
            ~StoreRemoval() { store.cleanup(); }
        } storeRemoval{*store};
        const ChunkProcessor processor{.sampleSource = store, .totalSamples = sampleCount};
        return transcribeInChunks(processor, startTime, language, stop);
    });
}

ASRResult AsrManager::transcribe(std::span<const float> audioSamples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, std::stop_token stop) {
    // Exactly 240,000 samples, 15 s at 16 kHz, still fit one window and count as short; 240,001
    // are long.
    const bool isLong = static_cast<std::int64_t>(audioSamples.size()) > ASRConstants::maxModelSamples;
    return inProgressSession(*progressEmitter_, isLong,
                             [&] { return transcribeWithState(audioSamples, decoderState, language, stop); });
}

ASRResult AsrManager::transcribeInChunks(const ChunkProcessor& processor, Clock::time_point startTime,
                                         std::optional<Language> language, std::stop_token stop) {
    // The callback owns a reference to the emitter, not to this manager, so it stays valid for as
    // long as the processor keeps it.
    return processor.process(*this, startTime, [emitter = progressEmitter_](double progress) { emitter->report(progress); },
                             language, std::move(stop));
}

std::string AsrManager::convertTokensToText(const std::vector<std::int64_t>& tokenIds) const {
    if (tokenIds.empty()) return {};
    // The pointer is never null: it starts as an empty map, is only ever replaced by a new map,
    // and survives cleanup. Without any vocabulary the result is therefore an empty string.
    const auto pieces = vocabulary();
    std::string joined;
    for (const auto id : tokenIds) {
        if (const auto found = pieces->find(id); found != pieces->end()) joined += found->second;
    }
    // Trimming is done once on the joined text, so spaces between words survive. Pieces for a
    // marked "he", a plain "llo" and a marked "world" join to " hello world" and come out as
    // "hello world".
    return platform::foundation::trimmingWhitespace(normalizedTimingToken(joined));
}

}  // namespace sonavox
