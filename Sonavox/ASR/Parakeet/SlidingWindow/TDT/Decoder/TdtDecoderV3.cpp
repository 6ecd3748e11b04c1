/*
 * Decodes one window of encoder frames greedily into tokens, frames and confidences.
 * `decodeWithTimings` picks the start frame, primes a state that has no history, runs the main
 * loop, flushes the last window and writes the progress back to the caller's state. Within a call,
 * the prediction network's output is put into a shared step buffer, the joint model turns it and
 * one encoder frame into a token and a duration, and a recorded token runs the prediction network
 * again. Those buffers are reused at every step, so the steps must run one after another.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointInputProvider.hpp"
#include "Sonavox/Shared/ANEMemoryUtils.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Vocabulary = TdtDecoderV3::Vocabulary;
using OptionalVocabulary = std::optional<std::reference_wrapper<const Vocabulary>>;

// A probability as the hypothesis keeps it: 0 when not finite, else within [0, 1].
float clampProbability(float probability) {
    // Checked first because NaN fails both comparisons below and would come out unchanged, while
    // positive infinity would come out as 1. Finite values are only clipped: 1.25 gives 1 and -0.1
    // gives 0.
    if (!std::isfinite(probability)) return 0;
    probability = std::min(probability, 1.0f);
    return probability < 0 ? 0 : probability;
}

// Fetches a required output array and turns its absence into a processing error, so callers can
// dereference the result without a check.
std::shared_ptr<MLMultiArray> extractFeatureValue(const MLFeatureProvider& provider, const std::string& key,
                                                  const std::string& errorMessage) {
    auto array = provider.multiArray(key);
    if (!array) throw ASRError::processingFailed(errorMessage);
    return array;
}

// Swaps a token outside the language's script for the best top-K candidate inside it.
void tokenLanguageFilter(std::int64_t& label, float& score, const std::optional<std::vector<std::int64_t>>& topKIds,
                         const std::optional<std::vector<float>>& topKLogits, std::optional<Language> language,
                         OptionalVocabulary vocabulary, std::int64_t blankId) {
    // Without a language, a vocabulary or candidates there is nothing to compare or swap, and
    // blank must stay blank because the loops use it to move on.
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits || topKIds->empty()) return;
    const Vocabulary& pieces = *vocabulary;
    const auto entry = pieces.find(label);
    if (entry == pieces.end()) return;
    const auto script = language->script();
    const auto piece = pieceWithoutWordBoundaries(entry->second);
    // A piece that is empty once its word boundaries are removed has no letters to judge, so it is
    // kept.
    if (piece.empty() || TokenLanguageFilter::matches(piece, script)) return;
    const auto choice = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, pieces, script);
    // With no suitable candidate the joint's own token stands, so filtering never removes a token.
    if (!choice) return;
    label = choice->tokenId;
    score = clampProbability(choice->probability);
}

// The working objects and the progress of one decoding call.
class DecodingCall {
public:
    DecodingCall(const ASRConfig& config, TdtModelInference& inference, EncoderFrameView& frames,
                 const MLModel& decoderModel, const MLModel& jointModel, TdtDecoderState& state,
                 std::optional<Language> language, OptionalVocabulary vocabulary,
                 std::optional<std::int64_t> emitTokensAfterGlobalFrame, std::int64_t globalFrameOffset,
                 const std::stop_token& stopToken)
        : tdt_(config.tdtConfig()),
          inference_(inference),
          frames_(frames),
          decoderModel_(decoderModel),
          jointModel_(jointModel),
          state_(state),
          language_(language),
          vocabulary_(vocabulary),
          emitTokensAfterGlobalFrame_(emitTokensAfterGlobalFrame),
          globalFrameOffset_(globalFrameOffset),
          stopToken_(stopToken),
          targets_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32)),
          targetLength_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32)),
          encoderStep_(ANEMemoryUtils::createAlignedArray({1, config.encoderHiddenSize(), 1},
                                                          MLMultiArrayDataType::float32, true)),
          decoderStep_(ANEMemoryUtils::createAlignedArray({1, ASRConstants::decoderHiddenSize, 1},
                                                          MLMultiArrayDataType::float32, true)),
          jointInput_(encoderStep_, decoderStep_),
          tokenIdBacking_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::int32)),
          tokenProbBacking_(
              std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::float32)),
          durationBacking_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, MLMultiArrayDataType::int32)) {
        // The prediction network is fed one token at a time, so the length is set once and stays
        // 1.
        targetLength_->data<std::int32_t>()[0] = 1;
        // Carries the previous window's token over, so that a call which decodes nothing still
        // reports it and a missing predictor output can be recomputed from it.
        hypothesis_.lastToken = state.lastToken;
    }

    // Zeroes the LSTM state and caches the prediction network's output for blank.
    void prime() {
        // Blank acts as the start symbol here. `hypothesis_.lastToken` is left empty, so a window
        // that yields no token leaves the state to be primed again in the next one.
        resetData(*state_.hiddenState, 0);
        resetData(*state_.cellState, 0);
        state_.predictorOutput = decoderStep(state_, tdt_.blankId);
    }

    // Returns the frame index at which the main loop ended.
    std::int64_t runMainLoop(std::int64_t t, std::int64_t effectiveLength) {
        // `t` is the frame to read next and `next` the one after the current step. `emitted`
        // counts tokens over the whole call, while `lastEmitFrame` and `emittedAtFrame` count them
        // on a single frame; -1 stands for no frame.
        const std::int64_t last = effectiveLength - 1;
        std::int64_t emitted = 0;
        std::int64_t lastEmitFrame = -1;
        std::int64_t emittedAtFrame = 0;
        while (t < effectiveLength) {
            platform::concurrency::checkCancellation(stopToken_);
            prepareDecoderStep();
            Step step = jointStep(std::min(t, last), true);
            const bool blank = step.label == tdt_.blankId;
            const bool repeatsFrame = t == lastEmitFrame && emittedAtFrame > 0;
            // A duration of 0 lets a token stay on its frame so that another can follow there, but
            // a blank or a further token on the same frame must move on or the loop could stall.
            // With duration 0 at frame 10, the first token leaves `next` at 10, and a second one
            // with duration 0 moves it to 11.
            std::int64_t advance = step.duration == 0 && (blank || repeatsFrame) ? 1 : step.duration;
            std::int64_t next = t + advance;

            // Blanks do not run the prediction network, so the prepared decoder step stays valid
            // and only the joint is run on later frames. A blank at frame 5 with duration 2 leads
            // to frame 7; a blank there with duration 0 leads to frame 8.
            while (step.label == tdt_.blankId && next < effectiveLength) {
                t = next;
                platform::concurrency::checkCancellation(stopToken_);
                step = jointStep(std::min(next, last), true);
                advance = step.label == tdt_.blankId && step.duration == 0 ? 1 : step.duration;
                next = t + advance;
            }
            // A token whose duration reaches the end of the window is not recorded here. With 100
            // frames, a token at 98 lasting 3 sets `t` to 101 and ends the loop; `flush` then
            // reads the final frames again in the last window, and in other windows the excess
            // becomes the time jump.
            if (next >= effectiveLength || step.label == tdt_.blankId) {
                t = next;
                continue;
            }

            // Suppressed tokens count towards the limit too. The token that exceeds it is dropped,
            // and `t` may then stop short of the window's end.
            if (++emitted > tdt_.maxTokensPerChunk) {
                t = next;
                break;
            }
            record(step.label, step.score, advance, t + globalFrameOffset_);
            // Kept for `flush`, which compares its tokens with those given at nearby frames. A
            // later token on the same frame replaces the earlier one.
            labelAtFrame_[t] = step.label;
            if (t == lastEmitFrame) {
                ++emittedAtFrame;
            } else {
                lastEmitFrame = t;
                emittedAtFrame = 1;
            }
            // Forces the search past a frame that has given its full share of tokens. If `last` is
            // 99, a `next` of 40 becomes 41 but 99 stays 99; repeats on that final frame are
            // bounded by the token limit above.
            if (emittedAtFrame >= tdt_.maxSymbolsPerStep) {
                next = std::min(next + 1, last);
                emittedAtFrame = 0;
                lastEmitFrame = -1;
            }
            t = next;
        }
        return t;
    }

    // Gives the final frames of the last window a few more joint steps, so that a token whose
    // duration ran past the end of the window is not lost.
    void flush(std::int64_t t, std::int64_t effectiveLength) {
        const std::int64_t last = effectiveLength - 1;
        // The encoder output may hold more frames than the audio fills, so the view's end is kept
        // apart from `last`.
        const std::int64_t finalFrame = frames_.count() - 1;
        std::int64_t frame = t;
        std::int64_t blanks = 0;
        // Ends after `maxSymbolsPerStep` joint steps, or sooner once enough blanks or repeats come
        // in a row.
        for (std::int64_t j = 0; j < tdt_.maxSymbolsPerStep && blanks < tdt_.consecutiveBlankLimit; ++j) {
            platform::concurrency::checkCancellation(stopToken_);
            prepareDecoderStep();
            // The steps take turns between the running frame, the last valid frame and the one
            // before it. With 120 frames in the view, an effective length of 100 and `t` at 101,
            // the first three reads are 101, 99 and 98. The outer `min` keeps every read inside
            // the view.
            const std::array<std::int64_t, 3> candidates{std::min(finalFrame, frame), std::min(finalFrame, last),
                                                         std::min(finalFrame, std::max<std::int64_t>(effectiveLength - 2, 0))};
            const auto read = candidates[static_cast<std::size_t>(j % 3)];
            const auto step = jointStep(read, false);
            // A frame read again, or the one next to it, answers with the token given there before
            // when the recogniser does not move on with the decoder state: that is the same word
            // again, not a new one.
            if (step.label == tdt_.blankId || givenNear(read, step.label)) {
                ++blanks;
            } else {
                // Dated by the running frame, capped at `last`, rather than by the frame read. A
                // token found on going back to frame 98 thus does not get an earlier time than one
                // just flushed at 99.
                record(step.label, step.score, step.duration, std::min(last, frame) + globalFrameOffset_);
                labelAtFrame_[read] = step.label;
                blanks = 0;
            }
            // Moves at least one frame even for duration 0, and stops at `effectiveLength`.
            frame = std::min(effectiveLength, frame + std::max<std::int64_t>(step.duration, 1));
        }
    }

    TdtHypothesis& hypothesis() { return hypothesis_; }

private:
    // Looks at the frame and its two neighbours: for frame 98 it checks 97, 98 and 99. Frames that
    // gave no token have no entry and cannot match.
    bool givenNear(std::int64_t frame, std::int64_t label) const {
        for (std::int64_t near = frame - 1; near <= frame + 1; ++near) {
            const auto given = labelAtFrame_.find(near);
            if (given != labelAtFrame_.end() && given->second == label) return true;
        }
        return false;
    }

    struct Step {
        std::int64_t label;
        float score;
        std::int64_t duration;  // frames, mapped from the duration bin
    };

    // Runs the prediction network on one token and returns its output. The state's own arrays
    // serve as both inputs and output backings, so every call advances the LSTM state, and a
    // second call with the same token advances it again.
    std::shared_ptr<MLMultiArray> decoderStep(TdtDecoderState& state, std::int64_t token) {
        targets_->data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
        // The inputs and backings are built again only when the state's arrays were replaced; the
        // joint keeps its own options, so neither rebuilds the other's backings on every token.
        if (!decoderInput_ || decoderHidden_ != state.hiddenState || decoderCell_ != state.cellState) {
            // Holding shared pointers keeps the old arrays alive, so the comparison above cannot
            // be fooled by a new array at a reused address.
            decoderHidden_ = state.hiddenState;
            decoderCell_ = state.cellState;
            decoderInput_.emplace(std::map<std::string, platform::coreml::MLFeatureValue>{
                {"targets", targets_}, {"target_length", targetLength_}, {"h_in", decoderHidden_}, {"c_in", decoderCell_}});
            decoderOptions_.outputBackings = {{"h_out", decoderHidden_}, {"c_out", decoderCell_}};
        }
        const auto output = decoderModel_.prediction(*decoderInput_, decoderOptions_);
        // If the model returned other arrays than the backings, the state's pointers change here
        // and the next call rebuilds its inputs.
        state.update(*output);
        return extractFeatureValue(*output, "decoder", "Invalid decoder output");
    }

    // Puts the decoder output for this frame into "decoder_step": the cached one, else a fresh
    // step on the last token that is used for this frame only.
    void prepareDecoderStep() {
        // This must run before `jointStep` whenever a token has been recorded, since the joint
        // reads the shared buffer and not the cached output itself.
        auto output = state_.predictorOutput;
        if (!output) output = decoderStep(state_, hypothesis_.lastToken.value_or(tdt_.blankId));
        TdtModelInference::normalizeDecoderProjection(*output, decoderStep_);
    }

    Step jointStep(std::int64_t frame, bool filter) {
        // The stride of dimension 1 is passed because the hidden values of a [1, H, 1] array need
        // not lie next to each other in aligned memory.
        const auto decision = inference_.runJointPrepared(frames_, frame, jointModel_, encoderStep_->data<float>(),
                                                          encoderStep_->strides()[1], jointInput_, tokenIdBacking_,
                                                          tokenProbBacking_, durationBacking_, language_.has_value());
        std::int64_t label = decision.token;
        float score = clampProbability(decision.probability);
        if (filter) {
            tokenLanguageFilter(label, score, decision.topKIds, decision.topKLogits, language_, vocabulary_, tdt_.blankId);
            // English words are written in Latin script, so they pass the script test for French
            // and need this second check. It sees the label as the first filter left it.
            if (language_ == Language::french && decision.topKIds && decision.topKLogits && vocabulary_) {
                TdtDecoderV3::applyEnglishBlocklist(label, score, *decision.topKIds, *decision.topKLogits, *vocabulary_,
                                                    tdt_.blankId);
            }
        }
        return {label, score, TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins)};
    }

    // Emits (or suppresses) a decoded token and runs the prediction network on it.
    void record(std::int64_t label, float score, std::int64_t duration, std::int64_t globalFrame) {
        // The threshold frame itself is emitted. With an offset of 150 and a threshold of 200, a
        // token at window frame 49 is suppressed and one at frame 50 is kept.
        if (emitTokensAfterGlobalFrame_ && globalFrame < *emitTokensAfterGlobalFrame_) {
            hypothesis_.suppressedTokens.push_back(label);
            hypothesis_.suppressedTimestamps.push_back(globalFrame);
        } else {
            hypothesis_.ySequence.push_back(label);
            hypothesis_.timestamps.push_back(globalFrame);
            hypothesis_.tokenConfidences.push_back(score);
            hypothesis_.tokenDurations.push_back(duration);
            hypothesis_.score += score;
        }
        // Done for suppressed tokens as well, because the tokens that follow are predicted from
        // the whole sequence decoded so far.
        hypothesis_.lastToken = label;
        state_.predictorOutput = decoderStep(state_, label);
    }

    // The references point to objects of the `decodeWithTimings` call, so this object must not
    // outlive it.
    const TdtConfig& tdt_;
    TdtModelInference& inference_;
    EncoderFrameView& frames_;
    const MLModel& decoderModel_;
    const MLModel& jointModel_;
    TdtDecoderState& state_;
    TdtHypothesis hypothesis_;
    // The last token each frame gave, by the frame read.
    std::map<std::int64_t, std::int64_t> labelAtFrame_;
    std::optional<Language> language_;
    OptionalVocabulary vocabulary_;
    std::optional<std::int64_t> emitTokensAfterGlobalFrame_;
    std::int64_t globalFrameOffset_;
    const std::stop_token& stopToken_;
    std::shared_ptr<MLMultiArray> targets_;
    std::shared_ptr<MLMultiArray> targetLength_;
    std::shared_ptr<MLMultiArray> decoderHidden_;
    std::shared_ptr<MLMultiArray> decoderCell_;
    std::optional<MLDictionaryFeatureProvider> decoderInput_;
    platform::coreml::MLPredictionOptions decoderOptions_;
    // Both step arrays must stay declared before `jointInput_`, which is constructed from them:
    // members are initialised in declaration order.
    std::shared_ptr<MLMultiArray> encoderStep_;
    std::shared_ptr<MLMultiArray> decoderStep_;
    ReusableJointInputProvider jointInput_;
    std::shared_ptr<MLMultiArray> tokenIdBacking_;
    std::shared_ptr<MLMultiArray> tokenProbBacking_;
    std::shared_ptr<MLMultiArray> durationBacking_;
};

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config, TdtModelInference modelInference)
    : config_(std::move(config)), modelInference_(std::move(modelInference)) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                              std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                              const MLModel& decoderModel, const MLModel& jointModel,
                                              TdtDecoderState& decoderState, const TdtDecodingOptions& options,
                                              OptionalVocabulary vocabulary,
                                              const std::optional<std::unordered_set<std::int64_t>>& punctuationTokenIds,
                                              std::stop_token stopToken) {
    // The caller's state is left untouched on this early return, and the result carries a copy of
    // it.
    if (encoderSequenceLength < 2) return TdtHypothesis(TdtDecoderState::from(decoderState));
    EncoderFrameView frames(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize());

    const auto context = options.contextFrameAdjustment;
    std::int64_t t = context;
    if (options.initialTimeIndexOverride) {
        t = *options.initialTimeIndexOverride;
    } else if (decoderState.timeJump) {
        // The clamp covers a negative sum: a jump of 3 with a context of 10 starts at 13, while a
        // jump of -5 with a context of 2 starts at 0.
        t = *decoderState.timeJump == 0 && context == 0 ? 25 : std::max<std::int64_t>(0, *decoderState.timeJump + context);
    }
    // Frames beyond the real audio are left out of the main loop: 120 encoder frames for 100 audio
    // frames give 100.
    const std::int64_t effectiveLength = std::min(actualAudioFrames, encoderSequenceLength);
    if (t >= effectiveLength) return TdtHypothesis(TdtDecoderState::from(decoderState));

    // The state keeps the prediction network output it came in with, not one computed in the call.
    const auto incomingPredictorOutput = decoderState.predictorOutput;
    DecodingCall call(config_, modelInference_, frames, decoderModel, jointModel, decoderState, options.language,
                      vocabulary, options.emitTokensAfterGlobalFrame, options.globalFrameOffset, stopToken);
    // Only a state without any history is zeroed. One with a last token but no cached output keeps
    // its LSTM tensors, and `prepareDecoderStep` runs the network on that token instead.
    if (!decoderState.lastToken && !decoderState.predictorOutput) call.prime();
    t = call.runMainLoop(t, effectiveLength);
    if (options.isLastChunk && config_.tdtConfig().maxSymbolsPerStep >= 1) call.flush(t, effectiveLength);

    auto& hypothesis = call.hypothesis();
    // Must come before the punctuation check, which may clear this field again.
    decoderState.predictorOutput = incomingPredictorOutput;
    decoderState.lastToken = hypothesis.lastToken;
    if (hypothesis.lastToken) {
        // A set given by the caller replaces the default list entirely, even when it is empty.
        const bool punctuation =
            punctuationTokenIds ? punctuationTokenIds->contains(*hypothesis.lastToken)
                                : std::ranges::find(ASRConstants::punctuationTokens, *hypothesis.lastToken) !=
                                      ASRConstants::punctuationTokens.end();
        // Without a cached output, the next call runs the prediction network on the punctuation
        // token before its first joint step.
        if (punctuation) decoderState.predictorOutput = nullptr;
    }
    // If the loop ended at 103 in a window of 100 frames, the jump is 3. It is negative when the
    // token limit stopped the loop early.
    decoderState.timeJump = options.isLastChunk ? std::nullopt : std::optional(t - effectiveLength);
    // Taken last, so that the copy includes the token and time jump set above.
    hypothesis.decState = TdtDecoderState::from(decoderState);
    // `hypothesis` is a reference, so it would not be moved implicitly, and its decoder state
    // cannot be copied.
    return std::move(hypothesis);
}

const std::unordered_set<std::int64_t>& TdtDecoderV3::englishBlocklistIds() {
    // Built once, on first use, and shared by every later call.
    static const std::unordered_set<std::int64_t> ids{
        506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
        4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
        3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726,
    };
    return ids;
}

void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<std::int64_t>& topKIds,
                                         const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                         std::int64_t blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label)) return;
    // Only positions present in both lists are considered, so lists of unequal length cannot be
    // read out of range.
    const auto n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const auto id = topKIds[i];
        if (id == blankId || blocklist.contains(id)) continue;
        const auto entry = vocabulary.find(id);
        if (entry == vocabulary.end()) continue;
        if (!TokenLanguageFilter::matches(pieceWithoutWordBoundaries(entry->second), Script::latin)) continue;
        // A NaN logit never wins: any candidate with a number replaces it.
        if (!best || topKLogits[i] > topKLogits[*best] || (std::isnan(topKLogits[*best]) && !std::isnan(topKLogits[i]))) {
            // The comparison is strict, so the earlier candidate wins a tie: among allowed logits
            // 2, 5 and 5 the second is chosen.
            best = i;
        }
    }
    if (!best) return;
    label = topKIds[*best];
    // Blocked candidates still count in the softmax, so the score is the choice's share among all
    // the candidates, not only the allowed ones.
    score = TokenLanguageFilter::softmaxProbability(std::span(topKLogits).first(n), *best);
}

}  // namespace sonavox
