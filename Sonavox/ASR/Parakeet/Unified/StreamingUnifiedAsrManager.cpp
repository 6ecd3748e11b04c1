/*
 * Turns live audio into text window by window. Appended samples collect in a buffer, the windower
 * plans which span to encode next, and the RNNT decoder reads just the frames not decoded before.
 * Emitted tokens become timings and go either straight into the transcript or, with a vocabulary
 * session, into a pending segment that is rescored and then committed. Audio positions are counted
 * from the start of the stream, and each buffer stores the position of its first sample, so
 * erasing samples and moving that position must happen together. Models have to be loaded before
 * processing.
 */
#include "Sonavox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncodedWindow.hpp"
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace names = ModelNames::ParakeetUnified;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

// Appends a timing, first cutting the previous one at its start (never before the previous start).
void appendTiming(std::vector<TokenTiming>& timings, const TokenTiming& timing) {
    // Two tokens from one frame have the same start, so the first ends up with zero length. A
    // previous span of 0.96 to 1.04 followed by a start at 1.00 is cut to 0.96 to 1.00.
    if (!timings.empty() && timing.startTime < timings.back().endTime) {
        timings.back().endTime = std::max(timing.startTime, timings.back().startTime);
    }
    timings.push_back(timing);
}

// Returns how many leading timings can be committed. Unless forced, it searches backwards for the
// last token that starts a word and cuts before it, because later tokens may still extend that
// word: " he", "llo", " wor" gives 2. There is no cut when the only word start is at index 0 or
// when no token begins with a space.
std::optional<std::size_t> segmentCut(const std::vector<TokenTiming>& timings, bool force) {
    if (timings.empty()) return std::nullopt;
    if (force) return timings.size();
    for (std::size_t i = timings.size(); i-- > 0;) {
        if (!timings[i].token.empty() && timings[i].token.front() == ' ') {
            if (i >= 1) return i;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Moves stream times to times within the segment's audio: with a segment start of 10.0, a token at
// 12.5 lands at 2.5. Tokens that begin before the audio are left out, and the caller detects this
// by comparing the result's size with the number of timings passed in.
std::vector<TokenTiming> segmentLocalTimings(std::span<const TokenTiming> timings, double segmentStartSeconds) {
    std::vector<TokenTiming> local;
    for (const auto& timing : timings) {
        if (timing.startTime < segmentStartSeconds) continue;
        auto copy = timing;
        copy.startTime = timing.startTime - segmentStartSeconds;
        copy.endTime = std::max(0.0, timing.endTime - segmentStartSeconds);
        local.push_back(copy);
    }
    return local;
}

}  // namespace

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(config),
      encoderPrecision_(encoderPrecision),
      mlConfiguration_(configuration.value_or(MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))),
      windower_(config) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

void StreamingUnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

// A given configuration replaces the stored one for later loads too, and stays even if this load
// fails. The encoder file depends on both precision and context sizes, so each combination
// requires its own file.
void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                            const std::optional<MLModelConfiguration>& configuration,
                                            const DownloadProgressHandler& progressHandler) {
    serializer_.run([&] {
        if (configuration) {
            // The lock must end with this block: loadFromFolder() reads the configuration back
            // under the same non-recursive mutex.
            std::lock_guard lock(mutex_);
            mlConfiguration_ = *configuration;
        }
        const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
        const fs::path folder = base / folderName(Repo::parakeetUnified);
        const std::set<std::string> required{names::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                                             std::string(names::decoderFile), std::string(names::jointDecisionFile),
                                             std::string(names::vocab)};
        const auto variant = encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16")
                                                                                : std::nullopt;
        ModelHub::loadWithRecovery(Repo::parakeetUnified, base, required, variant, DownloadConfig{}, progressHandler, [&] {
            loadFromFolder(folder);
            return true;
        });
    });
}

void StreamingUnifiedAsrManager::loadModels(const fs::path& from) {
    serializer_.run([&] { loadFromFolder(from); });
}

std::shared_ptr<const platform::coreml::MLModel> StreamingUnifiedAsrManager::loadModel(
    const fs::path& file, const MLModelConfiguration& configuration) const {
    return platform::coreml::MLModel::load(file, configuration);
}

// Opens the models without holding the state lock, so audio can still be appended meanwhile, and
// stores each result under a short lock. A failure part way throws and leaves the models stored so
// far in place. The tokenizer is stored last, together with the decoder and extractor, so on a
// first load its presence means that the whole set was opened.
void StreamingUnifiedAsrManager::loadFromFolder(const fs::path& from) {
    logger_.info("Loading Parakeet Unified CoreML models from " + from.string() + "...");
    // The decoder and joint models get this CPU-only configuration; the caller's choice of compute
    // units reaches the encoder alone.
    MLModelConfiguration decoderConfiguration;
    decoderConfiguration.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration = mlConfiguration();
    // An int8 encoder is not opened with all compute units. The whole configuration is replaced
    // here, so other settings made by the caller fall back to their defaults as well. An fp16
    // encoder keeps what was asked for.
    if (encoderPrecision_ == UnifiedEncoderPrecision::int8 && encoderConfiguration.computeUnits == MLComputeUnits::all) {
        encoderConfiguration = MLModelConfiguration{};
        encoderConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    }
    try {
        auto encoder = loadModel(from / names::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                                 encoderConfiguration);
        std::lock_guard lock(mutex_);
        encoder_ = std::move(encoder);
    } catch (const std::exception& error) {
        // The hint applies to int8 alone, but the error is passed on for either precision, so the
        // caller still sees the failed load.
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
    // Sized for one full streaming window, the same length that trim() uses when it decides how
    // much audio to keep.
    auto extractor = UnifiedMelExtractor::make(config_.melFeatures, config_.windowSamples());
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = std::move(tokenizer);
        rnntDecoder_ = std::move(rnntDecoder);
        melExtractor_ = std::move(extractor);
    }
    logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

// Starts boosting at the current end of the audio, possibly in mid-stream. The session is built
// before the state lock is taken, so its construction does not hold up appendAudio().
void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                             const CtcModels& ctcModels,
                                                             const std::optional<VocabularyRescorer::Config>& config) {
    serializer_.run([&] {
        auto session = std::make_shared<VocabularyBoostingSession>(
            vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
        std::lock_guard lock(mutex_);
        vocabularyBoosting_ = std::move(session);
        vocabAudio_.clear();
        // Boosting audio begins where the next appended sample will go: a buffer starting at 32000
        // with 8000 samples gives 40000. Tokens decoded later from audio before that point have no
        // samples here, and a segment containing them is committed without rescoring.
        vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
        // Once a session exists, currentTranscript() no longer reads transcriptCache_, so the text
        // made so far moves to the committed part; otherwise it would vanish from the transcript.
        rescoredTranscript_ += transcriptCache_;
        transcriptCache_.clear();
        logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
    });
}

// Resampling happens before the lock. Both buffers receive the same samples under one lock, which
// keeps their ends at the same stream position.
void StreamingUnifiedAsrManager::appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    const auto converted = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), converted.begin(), converted.end());
    if (vocabularyBoosting_) vocabAudio_.insert(vocabAudio_.end(), converted.begin(), converted.end());
}

// Decodes every window the windower can plan from the audio so far, without flushing the tail.
// Throws if the models are not loaded.
void StreamingUnifiedAsrManager::processBufferedAudio() {
    serializer_.run([&] { run(false); });
}

// Flushes the remaining audio, forces the pending segment to be committed and returns the whole
// transcript. Nothing is cleared here; reset() is what returns the windower and the transcript to
// their starting state.
std::string StreamingUnifiedAsrManager::finish() {
    return serializer_.run([&] {
        {
            std::lock_guard lock(mutex_);
            if (!tokenizer_) throw ASRError::notInitialized();
        }
        run(true);
        std::lock_guard lock(mutex_);
        return currentTranscript();
    });
}

// Works through all windows that are ready, then considers rescoring once. Because rescoring waits
// for the end of the loop, a large backlog can produce a segment much longer than the minimum.
void StreamingUnifiedAsrManager::run(bool isFinal) {
    {
        std::lock_guard lock(mutex_);
        if (!melExtractor_ || !encoder_ || !decoder_ || !jointDecision_) throw ASRError::notInitialized();
    }
    while (true) {
        std::optional<UnifiedStreamingWindower::WindowPlan> plan;
        {
            std::lock_guard lock(mutex_);
            // The windower is given the total received, not the buffer size: 80000 samples trimmed
            // and 20000 held make 100000. The lock is taken anew on each pass, so audio appended
            // during the previous window counts.
            plan = windower_.nextWindow(samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        }
        if (!plan) break;
        windowStep(*plan);
        trim();
    }
    maybeRescoreSegment(isFinal);
}

// Encodes one planned window, decodes its new frames and records the tokens. The slow model calls
// run without the state lock.
void StreamingUnifiedAsrManager::windowStep(const UnifiedStreamingWindower::WindowPlan& plan) {
    std::shared_ptr<const platform::coreml::MLModel> encoder;
    std::optional<UnifiedMelExtractor> extractor;
    std::vector<float> window;
    {
        std::lock_guard lock(mutex_);
        if (!melExtractor_ || !encoder_) throw ASRError::notInitialized();
        encoder = encoder_;
        extractor = melExtractor_;
        // Plan positions are stream-wide. With the buffer starting at 100000, a plan of 160000 to
        // 270000 becomes 60000 to 170000 locally. A negative start means that trim() has already
        // removed needed samples.
        const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
        const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
        if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()))
            throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
        // The window is copied because appendAudio() may reallocate samples_ while the encoder is
        // running.
        window.assign(samples_.begin() + localStart, samples_.begin() + localEnd);
    }
    const auto [encoded, validFrames] = UnifiedEncodedWindow::encode(*encoder, *extractor, window);
    // The look-ahead frames serve as context here and are left for a later window: 88 valid frames
    // with 13 of right context give an end of 75.
    const std::int64_t endLocal = validFrames - plan.rightContextFrames;

    std::vector<UnifiedRnntDecoder::Emission> emissions;
    std::int64_t firstLocal;
    {
        std::unique_lock lock(mutex_);
        // Skips the overlap with earlier windows. With 170 frames decoded and a window starting at
        // frame 100, decoding begins at local frame 70; an end of 75 then moves the count to 175,
        // so the next range follows without a gap or repeat. A window with nothing new is still
        // counted as processed.
        firstLocal = windower_.decodedFrames - plan.startFrame;
        if (firstLocal < 0 || firstLocal >= endLocal) {
            ++processedChunks_;
            return;
        }
        windower_.decodedFrames = plan.startFrame + endLocal;
        if (!rnntDecoder_) {
            ++processedChunks_;
            return;
        }
        // Decoding without the lock relies on the serializer: loading, reset and cleanup, which
        // replace, reset or free the decoder, cannot run during this step.
        lock.unlock();
        emissions = rnntDecoder_->decode(*encoded, firstLocal, endLocal, plan.startFrame);
    }

    PartialTranscriptCallback callback;
    std::string transcript;
    {
        std::lock_guard lock(mutex_);
        // One token spans one encoder frame. With 1280 samples per frame at 16000 Hz a frame lasts
        // 0.08 s, so frame 25 gives 2.00 to 2.08.
        const double frameSeconds = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
        for (const auto& emission : emissions) {
            accumulatedTokenIds_.push_back(emission.token);
            if (!tokenizer_) continue;
            const auto piece = tokenizer_->vocabulary().find(emission.token);
            // An id without a vocabulary entry is recorded above but adds neither text nor timing.
            if (piece == tokenizer_->vocabulary().end()) continue;
            const double start = frameSeconds * static_cast<double>(emission.frame);
            const TokenTiming timing{Tokenizer::spaced(piece->second), emission.token, start, start + frameSeconds, emission.prob};
            appendTiming(pendingTokenTimings_, timing);
            // Token text goes to exactly one place, matching what currentTranscript() reads: the
            // pending segment when boosting, the plain cache otherwise.
            if (vocabularyBoosting_) {
                appendTiming(vocabTimings_, timing);
            } else {
                transcriptCache_ += timing.token;
            }
        }
        ++processedChunks_;
        if (!emissions.empty() && partialCallback_) {
            // The callback and its text are taken under the lock but used after it is released. A
            // callback that asks for the partial transcript would otherwise deadlock on the mutex.
            callback = partialCallback_;
            transcript = currentTranscript();
        }
    }
    if (callback) callback(transcript);
}

// Drops samples more than one window length behind the consumed position. With 200000 consumed, a
// window of 120000 and a buffer starting at 50000, the new start is 80000 and 30000 samples go. If
// fewer samples are held than should be dropped, the buffer stays as it is.
void StreamingUnifiedAsrManager::trim() {
    std::lock_guard lock(mutex_);
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const std::int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop > 0 && static_cast<std::int64_t>(samples_.size()) >= drop) {
        samples_.erase(samples_.begin(), samples_.begin() + drop);
        samplesGlobalStart_ = keepFrom;
    }
}

// Commits the oldest pending tokens as one segment, rescored where possible. It snapshots the
// segment under the lock, rescores without it, then takes the lock again to commit. If rescoring
// throws, the segment is still pending because nothing has been removed yet.
void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force) {
    std::shared_ptr<VocabularyBoostingSession> session;
    std::string text;
    std::vector<TokenTiming> local;
    std::vector<float> audio;
    std::size_t cut;
    {
        std::lock_guard lock(mutex_);
        session = vocabularyBoosting_;
        if (!session) return;
        const auto dropAudio = [this](std::int64_t count) {
            if (count <= 0) return;
            vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
            vocabAudioGlobalStart_ += count;
        };
        // With no pending tokens, as in long silence, the audio would grow without limit. The last
        // window's worth is kept because frames not yet decoded may still yield tokens there.
        if (vocabTimings_.empty()) {
            dropAudio(static_cast<std::int64_t>(vocabAudio_.size()) - config_.windowSamples());
            return;
        }
        // Measured on the audio held, not on token times: 15 s at 16000 Hz is 240000 samples.
        if (!force && static_cast<double>(vocabAudio_.size()) <
                          static_cast<double>(static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * vocabSegmentSeconds)))
            return;
        const auto found = segmentCut(vocabTimings_, force);
        if (!found) return;
        cut = *found;
        const double segmentStart = static_cast<double>(vocabAudioGlobalStart_) / static_cast<double>(config_.sampleRate);
        local = segmentLocalTimings(std::span(vocabTimings_).first(cut), segmentStart);
        for (std::size_t i = 0; i < cut; ++i) text += vocabTimings_[i].token;
        audio = vocabAudio_;
    }
    std::string newText = text;
    // Sizes differ when a token began before the audio held. Rescoring is then skipped and the
    // decoded text is committed unchanged.
    if (local.size() == cut) {
        if (const auto output = session->rescore(text, local, audio)) {
            // A rewritten text comes back without the segment's leading space; a text the session
            // only heard terms in comes back as given, space included.
            const bool spaceLost = !text.empty() && text.front() == ' ' && !output->text.starts_with(' ');
            newText = spaceLost ? " " + output->text : output->text;
        }
    }
    PartialTranscriptCallback callback;
    std::string transcript;
    {
        std::lock_guard lock(mutex_);
        rescoredTranscript_ += newText;
        // The cut is still valid after the unlocked rescoring: appendAudio() adds samples but no
        // timings, and the operations that change this list are serialized.
        vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(cut));
        if (!vocabTimings_.empty()) {
            // Keeps a short lead-in before the first token left. If it starts at 20.0 s, audio
            // before 19.0 s goes, which is sample 304000 at 16000 Hz. The minimum prevents erasing
            // past the end of the buffer.
            const auto keepFrom = static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) *
                                                            static_cast<double>(config_.sampleRate));
            if (vocabAudioGlobalStart_ < keepFrom) {
                const auto count = std::min(static_cast<std::int64_t>(vocabAudio_.size()), keepFrom - vocabAudioGlobalStart_);
                vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
                vocabAudioGlobalStart_ += count;
            }
        } else {
            // Reached by a forced cut alone, as an unforced one leaves at least the last word
            // pending. The start must move before the clear, while the size is still known.
            vocabAudioGlobalStart_ += static_cast<std::int64_t>(vocabAudio_.size());
            vocabAudio_.clear();
        }
        // The decoded tokens were already reported by windowStep(), so a callback is due just when
        // rescoring changed the text.
        if (newText != text && partialCallback_) {
            callback = partialCallback_;
            transcript = currentTranscript();
        }
    }
    if (callback) callback(transcript);
}

// Takes no lock itself, as its callers already hold the non-recursive mutex. With boosting, the
// text is the committed segments followed by the raw pending tokens, so its tail may still change.
// Trimming removes the space that marks the first word.
std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!vocabularyBoosting_) return platform::foundation::trimmingWhitespace(transcriptCache_);
    std::string text = rescoredTranscript_;
    for (const auto& timing : vocabTimings_) text += timing.token;
    return platform::foundation::trimmingWhitespace(text);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// This list is separate from the pending segment, so draining it does not affect rescoring. The
// timings describe the tokens as decoded, not the rescored text.
std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

// Drains the same list as consumeTokenTimings(), so tokens taken by one call are gone for the
// other.
std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() { return buildWordTimings(consumeTokenTimings()); }

std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

// Buffers, start positions and windower counters have to return to zero together, since they all
// refer to the same stream; a leftover counter would place the next window outside the buffer.
// Models, callback and vocabulary session are kept.
void StreamingUnifiedAsrManager::resetState() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_.consumedSamples = 0;
    windower_.decodedFrames = 0;
    windower_.finalFlushEmitted = false;
    accumulatedTokenIds_.clear();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    processedChunks_ = 0;
    vocabAudioGlobalStart_ = 0;
    if (rnntDecoder_) rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::reset() {
    serializer_.run([&] { resetState(); });
}

// Waits for a running operation, then clears the stream and releases the models. An error while
// resetting is swallowed so that the release still happens. The vocabulary session and callback
// stay set.
void StreamingUnifiedAsrManager::cleanup() {
    serializer_.run([&] {
        try {
            resetState();
        } catch (const std::exception&) {
        }
        // Taken after resetState() has returned, because that method locks the same mutex.
        std::lock_guard lock(mutex_);
        encoder_.reset();
        decoder_.reset();
        jointDecision_.reset();
        rnntDecoder_.reset();
        tokenizer_.reset();
        melExtractor_.reset();
        logger_.info("StreamingUnifiedAsrManager resources cleaned up");
    });
}

}  // namespace sonavox
