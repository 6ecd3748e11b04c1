/*
 * Keeps the state of one audio stream and drives its decoding from buffered samples to final text.
 * Incoming audio is resampled and appended to audioBuffer_, decodeBuffered cuts it into fixed
 * chunks for processChunk, and finishing pads the tail and decodes the accumulated token ids.
 * Processing, finishing, resetting and cleanup run one at a time through serializer_, while mutex_
 * guards fields for short reads and writes and is released before a chunk is processed. Models
 * must be in place before process or finish is called, and reset starts a fresh stream.
 */
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"

#include <array>
#include <string_view>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace sonavox {
namespace {

platform::coreml::MLModelConfiguration defaultConfiguration() {
    return {.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine, .allowLowPrecisionAccumulationOnGPU = true};
}

}  // namespace

// lastToken_ and currentPromptId_ are read from config_, and members are initialised in the order
// of their declaration, so config_ has to be declared before them in the class.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::coreml::MLModelConfiguration> configuration)
    : lastToken_(static_cast<std::int32_t>(config_.blankIdx)),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId)),
      mlConfiguration_(configuration.value_or(defaultConfiguration())) {}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

std::int32_t StreamingNemotronMultilingualAsrManager::currentPromptIdValue() const {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

// The first language recorded wins and stays until resetStream clears it; later ones are ignored.
void StreamingNemotronMultilingualAsrManager::recordDetectedLanguage(const std::string& language) {
    std::lock_guard lock(mutex_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = language;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    std::lock_guard lock(mutex_);
    return jointNoEncProjBatchedK_;
}

std::shared_ptr<platform::coreml::MLState> StreamingNemotronMultilingualAsrManager::encoderState() const {
    std::lock_guard lock(mutex_);
    return encoderState_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = append;
}

void StreamingNemotronMultilingualAsrManager::reset() {
    serializer_.run([&] { resetStream(); });
}

// Has to run inside serializer_, as reset and cleanup arrange. It clears the stream's audio,
// tokens and counters but keeps the models, the vocabulary bias and the partial callback.
void StreamingNemotronMultilingualAsrManager::resetStream() {
    {
        std::lock_guard lock(mutex_);
        audioBuffer_.clear();
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        lastFinishTokenTimings_.clear();
        processedChunks_ = 0;
        absoluteFrameBase_ = 0;
        // The offset is an index into audioBuffer_, so it must go back to 0 whenever the buffer is
        // cleared.
        audioBufferOffset_ = 0;
        firstDetectedLanguage_.reset();
        if (vocabularyBias_) vocabularyBias_->resetMatchState();
    }
    try {
        // Called after the lock has ended. A failure is logged and not passed on, so reset and
        // cleanup still complete their remaining steps.
        resetStates();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    // The prefix is seeded last, once resetStates has run, so that it starts from the new states.
    if (forcedPrefixEnabled()) seedForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    serializer_.run([&] {
        resetStream();
        releaseModels();
        std::lock_guard lock(mutex_);
        // Dropped after resetStream and releaseModels have run, so that nothing they leave in
        // these fields outlives the cleanup.
        for (auto* array : {&cacheChannel_, &cacheTime_, &cacheLen_, &melCache_, &hState_, &cState_}) array->reset();
    });
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

std::int64_t StreamingNemotronMultilingualAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(audioBuffer_.size());
}

// A mel extractor, an encoder and one of four step paths are needed; the separate decoder and
// joint count only as a pair. The tokenizer is not part of the test, so finishWithTokenTimings
// checks it itself.
bool StreamingNemotronMultilingualAsrManager::hasDecodePath() const {
    std::lock_guard lock(mutex_);
    return melExtractor_ && encoder_ &&
           (decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_));
}

// Stores audio without decoding it and without waiting for serializer_. The samples are picked up
// by the next process or finish call, or by one that is still looping over the buffer.
void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    auto samples = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return process(std::span<const float>(samples));
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    serializer_.run([&] {
        // Checked before the samples are appended, so a call that fails here leaves the buffer
        // unchanged.
        if (!hasDecodePath()) throw ASRError::notInitialized();
        {
            std::lock_guard lock(mutex_);
            audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        }
        decodeBuffered(false);
    });
    // The returned string is empty by design of this path; text is obtained from
    // getPartialTranscript or finish.
    return "";
}

// Takes one chunk per pass until too little audio is left. With 1000-sample chunks and 2500
// samples, the first pass also hands over samples 1000 to 1999 as the next chunk, and the second
// has no next one. The last 500 then wait for more audio, or with padTail are filled up with 500
// zeros.
void StreamingNemotronMultilingualAsrManager::decodeBuffered(bool padTail) {
    for (;;) {
        std::vector<float> chunk;
        std::optional<std::vector<float>> next;
        std::int64_t chunkSamples = 0;
        {
            // The samples are copied out under the lock, because appendAudio may grow the vector
            // and move its storage while processChunk is running.
            std::lock_guard lock(mutex_);
            chunkSamples = config_.chunkSamples();
            const auto start = audioBuffer_.begin() + audioBufferOffset_;
            const auto remaining = static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_;
            if (remaining >= chunkSamples) {
                chunk.assign(start, start + chunkSamples);
                if (remaining >= 2 * chunkSamples) next.emplace(start + chunkSamples, start + 2 * chunkSamples);
            } else if (padTail && remaining > 0) {
                chunk.assign(start, audioBuffer_.end());
                chunk.resize(static_cast<std::size_t>(chunkSamples), 0.0f);
            } else {
                return;
            }
        }
        const auto advance = [&] {
            std::lock_guard lock(mutex_);
            // A padded chunk is longer than the audio that was left, so the offset is capped at
            // the buffer's end: from 2000 of 2500 samples it goes to 2500 and not 3000.
            audioBufferOffset_ = std::min<std::int64_t>(audioBufferOffset_ + chunkSamples,
                                                        static_cast<std::int64_t>(audioBuffer_.size()));
            // Erasing from the front moves all the samples behind it, so it is put off until more
            // than 16 chunks have been used up.
            if (audioBufferOffset_ > 16 * chunkSamples) {
                audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + audioBufferOffset_);
                audioBufferOffset_ = 0;
            }
        };
        bool consumed = false;
        try {
            processChunk(chunk, next ? std::optional<std::span<const float>>(*next) : std::nullopt, consumed);
        } catch (...) {
            // processChunk reports through `consumed` whether the chunk counts as used when it
            // throws. If so it is skipped; if not, the offset stays and the next call tries the
            // same audio again.
            if (consumed) advance();
            throw;
        }
        advance();
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() { return finishWithTokenTimings().first; }

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    std::pair<std::string, std::vector<TokenTiming>> result;
    serializer_.run([&] {
        if (!hasDecodePath()) throw ASRError::notInitialized();
        {
            std::lock_guard lock(mutex_);
            // Tested before decodeBuffered, so a missing tokenizer is reported while the buffered
            // audio is still untouched.
            if (!tokenizer_) throw ASRError::notInitialized();
        }
        // Runs without mutex_ held, since it takes that lock itself. If it throws, the tokens
        // gathered so far are kept, because they are cleared further down.
        decodeBuffered(true);
        std::lock_guard lock(mutex_);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
        const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
        // A language recorded during decoding takes precedence over the one found in the whole
        // token list.
        if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
        lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
        lastFinishDetectedLanguage_ = firstDetectedLanguage_;
        lastFinishProcessedChunks_ = processedChunks_;
        // The results are saved before the accumulated lists are cleared, so lastDecodeStats can
        // still report them. Model states are not reset here; that is the work of resetStream.
        lastFinishTokenTimings_ = accumulatedTokenTimings_;
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        result.first = appendTerminalPunctuation_ ? tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_)
                                                  : decoded.text;
        result.second = lastFinishTokenTimings_;
        if (vocabularyBias_) vocabularyBias_->resetMatchState();
    });
    return result;
}

StreamingNemotronMultilingualAsrManager::Statistics StreamingNemotronMultilingualAsrManager::statistics() const {
    std::lock_guard lock(mutex_);
    // The values are matched to the fields of Statistics by position, so their order here must
    // follow the declaration. One lock covers them all and gives a consistent snapshot.
    return {prepNanos_,          encNanos_,           decNanos_,           chunkCount_,
            vadSkipCount_,       specWindowsTotal_,   specWindowsAllBlank_, specWindowsHitNonBlank_,
            detectedBlankSpanCount_, blankRescueCount_};
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Decodes all accumulated ids anew on each call, so the cost grows with the length of the
// transcript. It may also record the detected language, which is why it is not const. After finish
// has cleared the ids it starts again from an empty list.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) return "";
    auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(mutex_);
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

// Trims the text, upper-cases its first character and adds a full stop if no terminal mark is
// there: " hello world " becomes "Hello world.", and "ready?" becomes "Ready?".
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string& text,
                                                                            const std::optional<std::string>& language) {
    const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(text);
    // Text made of whitespace alone is returned untouched, so silence does not turn into a lone
    // full stop.
    if (trimmed.empty()) return text;
    const auto first = platform::foundation::firstGraphemeCluster(trimmed);
    // A whole grapheme cluster is taken, so a letter stays together with its combining marks. The
    // rest is cut by the original cluster's byte length, because upper-casing can change the
    // length.
    auto tidied = platform::foundation::uppercased(first) + trimmed.substr(first.size());
    static constexpr std::array<std::string_view, 7> terminals{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    for (const auto terminal : terminals) {
        if (trimmed.ends_with(terminal)) return tidied;
    }
    // Chinese and Japanese get the ideographic full stop; other languages, or none detected, get
    // ".".
    const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
    return tidied + (ideographic ? "\u3002" : ".");
}

}  // namespace sonavox
