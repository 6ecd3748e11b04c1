// Blank-span rescue: stretches of decoded audio loud enough to be speech that gave no word are
// decoded again from fresh states, and the tokens found are merged into the transcript at their
// place in time. The tracker follows the chunks in 80 ms windows; a re-decode swaps the live
// decoding state out and puts it back, all inside the feeding operation.
#include <algorithm>
#include <cmath>

#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

// At 16 kHz this is 80 ms, the same step as `frameSeconds`, so window counts and frame numbers can
// be added directly.
constexpr std::size_t window = 1280;
constexpr std::size_t preRollCap = 3 * window;
// 15 seconds at 16 kHz, counting the pre-roll. 187 windows (239360 samples) still fit; the 188th
// passes the cap.
constexpr std::size_t spanAudioCap = 240000;
constexpr std::int64_t closingSilence = 2;
constexpr std::int64_t minimumSpeechWindows = 2;
constexpr double frameSeconds = 0.08;

// Needs at least one sample, since the sum is divided by the count; the tracker passes whole
// windows.
float rms(std::span<const float> samples) {
    double sum = 0;
    for (const float sample : samples) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace

// Punctuation or a bare word marker does not count, so a span that yielded only those is still
// treated as blank.
bool StreamingNemotronMultilingualAsrManager::containsLexicalContent(const std::string& text) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    return std::any_of(scalars.begin(), scalars.end(), platform::foundation::isAlphanumeric);
}

// False while a re-decode is running, and for a threshold that is zero, negative or not a number.
bool StreamingNemotronMultilingualAsrManager::rescueHooksOn() const {
    if (!blankRescueEnabled() || !(rescueRmsThreshold() > 0)) return false;
    std::lock_guard lock(mutex_);
    return !inBlankRescue_;
}

// Runs a small state machine over the chunk's windows. Its state lives in members, so a span may
// open in one chunk and close in a later one. Outside a span, windows feed a short pre-roll; a
// loud window opens a span, and enough silent ones in a row close it.
void StreamingNemotronMultilingualAsrManager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    const float threshold = rescueRmsThreshold();
    // Samples beyond the last whole window are not looked at. The built-in chunk of 112 * 160 =
    // 17920 samples gives exactly 14 windows.
    const std::size_t windows = chunk.size() / window;
    for (std::size_t h = 0; h < windows; ++h) {
        const auto samples = chunk.subspan(h * window, window);
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(h);
        const bool speech = !(rms(samples) < threshold);
        bool close = false;
        {
            std::lock_guard lock(mutex_);
            if (rescueSpanOpen_) {
                if (speech) {
                    // Speech restarts the silence count, so a single quiet window inside a span
                    // does not close it.
                    rescueSilentWindowRun_ = 0;
                    rescueSpanLastSpeechFrame_ = frame;
                    ++rescueSpanSpeechWindows_;
                } else {
                    ++rescueSilentWindowRun_;
                }
            } else if (speech) {
                rescueSpanOpen_ = true;
                rescueSpanStartFrame_ = rescueSpanLastSpeechFrame_ = frame;
                rescueSpanSpeechWindows_ = 1;
                rescueSilentWindowRun_ = 0;
                // The span's audio begins with up to three windows from before the speech, while
                // `rescueSpanStartFrame_` stays at the first loud window. The number of pre-roll
                // frames is kept so that the audio's true start can be worked out on closing.
                rescueSpanAudio_ = rescuePreRollTail_;
                rescueSpanPreRollFrames_ = static_cast<std::int64_t>(rescuePreRollTail_.size() / window);
                rescueSpanOverflowed_ = false;
            }
            if (rescueSpanOpen_) {
                if (!rescueSpanOverflowed_) {
                    rescueSpanAudio_.insert(rescueSpanAudio_.end(), samples.begin(), samples.end());
                    if (rescueSpanAudio_.size() > spanAudioCap) {
                        // The span stays open without audio until silence ends it, and closing
                        // then discards it. Closing at once would let the rest of the same speech
                        // open a new span.
                        rescueSpanOverflowed_ = true;
                        rescueSpanAudio_.clear();
                    }
                }
            } else {
                rescuePreRollTail_.insert(rescuePreRollTail_.end(), samples.begin(), samples.end());
                if (rescuePreRollTail_.size() > preRollCap) {
                    rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                             rescuePreRollTail_.end() - static_cast<std::ptrdiff_t>(preRollCap));
                }
            }
            close = rescueSpanOpen_ && rescueSilentWindowRun_ >= closingSilence;
        }
        // Called after the lock's scope ends, since the callee takes `mutex_` itself.
        if (close) closeSpanAndMaybeRescue();
    }
}

// Takes the span's data out and resets the tracker under one lock, then decides whether to decode
// the audio again. Spans that overflowed, had a single loud window or already gave a word are
// dropped.
void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescue() {
    std::vector<float> audio;
    std::int64_t start = 0, lastSpeech = 0, speechWindows = 0, preRoll = 0;
    bool overflowed = false;
    {
        std::lock_guard lock(mutex_);
        audio = std::move(rescueSpanAudio_);
        start = rescueSpanStartFrame_, lastSpeech = rescueSpanLastSpeechFrame_;
        speechWindows = rescueSpanSpeechWindows_, preRoll = rescueSpanPreRollFrames_;
        overflowed = rescueSpanOverflowed_;
        rescueSpanOpen_ = false;
        rescueSpanAudio_.clear();
        // The next span's pre-roll starts from nothing, so it cannot repeat audio of this one.
        rescuePreRollTail_.clear();
        rescueSpanSpeechWindows_ = 0;
        rescueSilentWindowRun_ = 0;
        rescueSpanOverflowed_ = false;
        if (overflowed || speechWindows < minimumSpeechWindows) return;
        // The search reaches one frame before the first loud window and five past the last, so a
        // word timed slightly off the audio still counts. For loud windows 50 to 60 that is 3.92 s
        // to 5.2 s.
        const double low = static_cast<double>(start - 1) * frameSeconds;
        const double high = static_cast<double>(lastSpeech + 5) * frameSeconds;
        for (const auto& timing : accumulatedTokenTimings_) {
            if (timing.startTime >= low && timing.startTime <= high && containsLexicalContent(timing.token)) return;
        }
        // Counted before the re-decode, so this can exceed `blankRescueCount_`, which rises only
        // when tokens are merged.
        ++detectedBlankSpanCount_;
    }
    // The pre-roll moves the start back to where the audio begins, and the + 1 makes the end the
    // frame after the last speech window.
    rescueDecode(audio, start - preRoll, lastSpeech + 1);
}

// Gives the decoder the state of a stream that has heard nothing. The arrays are built before the
// lock is taken, so the lock covers little more than the swap.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    const auto config = this->config();
    auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
    caches.len->set(0, 1);
    auto h = EncoderCacheManager::createZeroArray({config.decoderLayers, 1, config.decoderHidden},
                                                  platform::coreml::MLMultiArrayDataType::float32);
    auto c = EncoderCacheManager::createZeroArray({config.decoderLayers, 1, config.decoderHidden},
                                                  platform::coreml::MLMultiArrayDataType::float32);
    std::lock_guard lock(mutex_);
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    // Makes a new state instead of clearing the live one, which `SavedDecodingState` still points
    // to and will put back.
    encoderState_ = encoder_ && !encoder_->modelDescription().states.empty() ? encoder_->makeState() : nullptr;
    // These hold work from the live stream's audio, which must not leak into the decoding of the
    // span.
    for (auto* array : {&melCache_, &prefetchedMel_, &prefetchedEncoded_, &prefetchedEncoderProj_, &prefetchedCacheChannel_,
                        &prefetchedCacheTime_, &prefetchedCacheLen_}) {
        array->reset();
    }
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config.blankIdx);
}

// The live decoding state a re-decode replaces and puts back.
struct StreamingNemotronMultilingualAsrManager::SavedDecodingState {
    Array cacheChannel, cacheTime, cacheLen, melCache, h, c;
    Array prefetchedMel, prefetchedEncoded, prefetchedEncoderProj, prefetchedCacheChannel, prefetchedCacheTime,
        prefetchedCacheLen;
    std::shared_ptr<platform::coreml::MLState> encoderState;
    std::int32_t lastToken = 0;
    std::int64_t absoluteFrameBase = 0, chunkCount = 0, processedChunks = 0, vadConsecutiveLowChunks = 0;
    // Moved out of the manager, so no partial transcript is reported through it while the span is
    // decoded.
    PartialCallback partialCallback;
};

// Saves the live state, decodes the span as if it were a short stream of its own, cuts the new
// tokens off the end of the shared lists, and inserts them where their time belongs if they
// contain a word. The live state returns on success, on an empty result and on a decoding error.
void StreamingNemotronMultilingualAsrManager::rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame,
                                                           std::int64_t spanEndFrame) {
    SavedDecodingState saved;
    std::int64_t chunkSamples = 0;
    std::size_t idCount = 0, timingCount = 0;
    std::set<std::int64_t> tags;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    {
        std::lock_guard lock(mutex_);
        chunkSamples = config_.chunkSamples();
        // Leaves before anything is swapped out, so there is nothing to restore.
        if (!encoder_ || chunkSamples < 1 || !tokenizer_) return;
        tokenizer = tokenizer_;
        tags = config_.langTagTokenIds;
        // The re-decode appends to the live lists; these sizes mark where its tokens begin.
        idCount = accumulatedTokenIds_.size(), timingCount = accumulatedTokenTimings_.size();
        // Filled by position, so this order must match the member order of `SavedDecodingState`.
        saved = {cacheChannel_,       cacheTime_,      cacheLen_,          melCache_,
                 hState_,             cState_,         prefetchedMel_,     prefetchedEncoded_,
                 prefetchedEncoderProj_, prefetchedCacheChannel_, prefetchedCacheTime_, prefetchedCacheLen_,
                 encoderState_,       lastToken_,      absoluteFrameBase_, chunkCount_,
                 processedChunks_,    vadConsecutiveLowChunks_, std::move(partialCallback_)};
        partialCallback_ = nullptr;
        inBlankRescue_ = true;
    }
    // Takes `mutex_` itself, so it must be called without the lock. The token lists are not part
    // of it: they are trimmed separately, and merged tokens survive the restore.
    const auto restore = [&] {
        std::lock_guard lock(mutex_);
        cacheChannel_ = saved.cacheChannel, cacheTime_ = saved.cacheTime, cacheLen_ = saved.cacheLen;
        melCache_ = saved.melCache, hState_ = saved.h, cState_ = saved.c;
        prefetchedMel_ = saved.prefetchedMel, prefetchedEncoded_ = saved.prefetchedEncoded;
        prefetchedEncoderProj_ = saved.prefetchedEncoderProj, prefetchedCacheChannel_ = saved.prefetchedCacheChannel;
        prefetchedCacheTime_ = saved.prefetchedCacheTime, prefetchedCacheLen_ = saved.prefetchedCacheLen;
        encoderState_ = saved.encoderState, lastToken_ = saved.lastToken;
        absoluteFrameBase_ = saved.absoluteFrameBase, chunkCount_ = saved.chunkCount;
        processedChunks_ = saved.processedChunks, vadConsecutiveLowChunks_ = saved.vadConsecutiveLowChunks;
        partialCallback_ = saved.partialCallback;
        inBlankRescue_ = false;
    };

    std::vector<std::int64_t> rescuedIds;
    std::vector<TokenTiming> rescuedTimings;
    try {
        resetStatesForRescue();
        applyForcedPrefixIfNeeded();
        {
            std::lock_guard lock(mutex_);
            // Places the new tokens' times at the span's position in the stream instead of at
            // zero.
            absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
        }
        const auto chunk = static_cast<std::size_t>(chunkSamples);
        std::vector<float> input(span);
        // Rounds up to whole chunks and adds one of silence. With 17920-sample chunks, 30000
        // samples become 35840 + 17920 = 53760, or three calls.
        input.resize((input.size() + chunk - 1) / chunk * chunk + chunk, 0.0f);
        for (std::size_t offset = 0; offset < input.size(); offset += chunk) {
            bool consumed = false;
            processChunk(std::span<const float>(input).subspan(offset, chunk), std::nullopt, consumed);
        }
        std::lock_guard lock(mutex_);
        for (auto id = accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idCount); id != accumulatedTokenIds_.end(); ++id) {
            // Tags found in the span are dropped, so a re-decode cannot alter the language read
            // from the transcript.
            if (!tags.contains(*id)) rescuedIds.push_back(*id);
        }
        rescuedTimings.assign(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingCount),
                              accumulatedTokenTimings_.end());
        accumulatedTokenIds_.resize(idCount);
        accumulatedTokenTimings_.resize(timingCount);
    } catch (...) {
        // What the chunks decoded so far appended is not the live stream's.
        {
            std::lock_guard lock(mutex_);
            // The `min` keeps `resize` from growing a list with made-up entries if it is shorter
            // than at the start.
            accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), idCount));
            accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), timingCount));
        }
        restore();
        throw;
    }

    const double end = static_cast<double>(spanEndFrame) * frameSeconds;
    for (auto& timing : rescuedTimings) {
        // The padding lets tokens be timed after the span. With end frame 61, a token at 5.04 s is
        // moved to 4.88 s to 4.96 s.
        if (timing.startTime > end) timing.startTime = end, timing.endTime = end + frameSeconds;
    }
    const std::string length = platform::foundation::formatFixed(static_cast<double>(span.size()) / 16000, 2) + "s span at frame " +
                               std::to_string(spanStartFrame);
    const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](std::int64_t id) {
        return containsLexicalContent(tokenizer->rawToken(id).value_or(""));
    });
    // The lists were already cut back to their old size, so restoring the state is all that
    // remains.
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + length);
        restore();
        return;
    }

    std::string text;
    {
        std::lock_guard lock(mutex_);
        const double anchor = rescuedTimings.empty() ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * frameSeconds
                                                     : rescuedTimings.front().startTime;
        // Stops at the first timing strictly later than the anchor, so tokens starting at the same
        // moment stay ahead of the rescued ones.
        const auto later = std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                                        [&](const TokenTiming& timing) { return timing.startTime > anchor; });
        const auto j = static_cast<std::size_t>(later - accumulatedTokenTimings_.begin());
        // Tags are skipped in the count because they have no timing, so `j` cannot index the ids
        // directly. For ids a, <de>, b, c with `j` = 1, the loop passes a, the tag is stepped
        // over, and insertion happens at index 2, before b.
        std::size_t i = 0, before = 0;
        while (i < accumulatedTokenIds_.size() && before < j) {
            if (!tags.contains(accumulatedTokenIds_[i])) ++before;
            ++i;
        }
        while (i < accumulatedTokenIds_.size() && tags.contains(accumulatedTokenIds_[i])) ++i;
        accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), rescuedIds.begin(),
                                    rescuedIds.end());
        // `later` is still valid here because the insertion above changed only the id list.
        accumulatedTokenTimings_.insert(later, rescuedTimings.begin(), rescuedTimings.end());
        ++blankRescueCount_;
        if (saved.partialCallback) text = tokenizer->decode(accumulatedTokenIds_).text;
    }
    logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " + length);
    // Uses the saved callback, as the manager's own is empty until `restore`, and passes the whole
    // merged transcript with the lock released.
    if (saved.partialCallback) saved.partialCallback(text);
    restore();
}

}  // namespace sonavox
