// Custom vocabulary on the multilingual stream: the bias rebuilt from the terms and the
// tokenizer's pieces, the logits-producing step model it needs, and the token choice that lets a
// boosted candidate beat the plain argmax outright.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

// The boost handed to NemotronVocabularyBias::make as the default, in the same units as the logits
// it is added to.
constexpr float defaultBoost = 4.5f;
// A weight of exactly 6.0 does not count as heavy. The limit serves the warning below; make
// receives the terms with their weights unchanged.
constexpr float weightCeiling = 6.0f;

// The index of the first largest value (0 when the values are empty or the first is NaN). Eight
// running maxima keep the pass free of one long dependency chain.
std::size_t firstMaximum(std::span<const float> values) {
    // chooseToken relies on a valid index for non-empty input, so each fallback in this function
    // is 0.
    if (values.empty()) return 0;
    constexpr std::size_t lanes = 8;
    std::array<float, lanes> best;
    best.fill(values[0]);
    std::size_t i = 0;
    // Handles whole blocks of eight. With 10 values one block runs and the loop after it takes
    // values 8 and 9; with fewer than eight that loop does all the work. A NaN after the first
    // value loses each comparison and is passed over.
    for (; i + lanes <= values.size(); i += lanes) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            best[lane] = best[lane] < values[i + lane] ? values[i + lane] : best[lane];
        }
    }
    float top = best[0];
    for (const float value : best) top = top < value ? value : top;
    for (; i < values.size(); ++i) top = top < values[i] ? values[i] : top;
    // The lanes keep values and not positions, so the index is looked up afterwards, which also
    // makes the earliest of equal maxima win. If `top` is NaN it equals nothing, the search fails
    // and the result is 0.
    const auto first = std::find(values.begin(), values.end(), top);
    return first == values.end() ? 0 : static_cast<std::size_t>(first - values.begin());
}

}  // namespace

// Runs through serializer_ so that the bias is not swapped while a chunk is being decoded. The
// lock ends before the rebuild, which takes mutex_ itself.
void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    serializer_.run([&] {
        {
            std::lock_guard lock(mutex_);
            vocabularyTerms_ = std::move(terms);
        }
        rebuildVocabularyBias();
    });
}

std::shared_ptr<NemotronVocabularyBias> StreamingNemotronMultilingualAsrManager::vocabularyBias() const {
    std::lock_guard lock(mutex_);
    return vocabularyBias_;
}

// Works on copies of the terms and the tokenizer, so loading a model and building the bias happen
// without mutex_. It has to run inside serializer_, since selectToken reads vocabularyBias_
// without a lock.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    std::vector<CustomVocabularyTerm> terms;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    bool onlyArgmax = false;
    {
        std::lock_guard lock(mutex_);
        // Without terms or a tokenizer there is nothing to match, so an old bias is dropped. The
        // terms stay in vocabularyTerms_ for a later rebuild.
        if (vocabularyTerms_.empty() || !tokenizer_) {
            vocabularyBias_.reset();
            return;
        }
        terms = vocabularyTerms_, tokenizer = tokenizer_;
        // True when the fused-argmax model is the only complete step path. It returns a chosen
        // token and no scores, so a boost would have nothing to be added to.
        onlyArgmax = !decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !(decoder_ && joint_);
    }
    if (onlyArgmax) {
        loadLogitsStepDecoderForVocabulary();
        std::lock_guard lock(mutex_);
        // The loader reports failure by leaving decoderJoint_ null rather than by throwing. The
        // bias is then cleared and decoding goes on unbiased.
        if (!decoderJoint_) {
            vocabularyBias_.reset();
            logger_.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                          "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    const auto heavy = std::count_if(terms.begin(), terms.end(),
                                     [](const CustomVocabularyTerm& term) { return term.weight() && *term.weight() > weightCeiling; });
    if (heavy > 0) {
        logger_.warning("Custom vocabulary: " + std::to_string(heavy) + " term(s) with weight > " +
                        platform::foundation::description(weightCeiling) + " use the " +
                        platform::foundation::description(defaultBoost) +
                        " default instead (a weight that large is a CTC rescoring value, not a per-token logit bonus)");
    }
    const auto vocabSize = config().vocabSize;
    std::map<std::int64_t, std::string> pieces;
    for (std::int64_t id = 0; id < vocabSize; ++id) {
        // Ids without a piece are left out, so the keys of the map can have gaps.
        if (auto piece = tokenizer->rawToken(id)) pieces.emplace(id, std::move(*piece));
    }
    // The result may be null when no term is usable; storing it then switches biasing off, as
    // chooseToken treats a null bias as plain argmax.
    std::shared_ptr<NemotronVocabularyBias> bias = NemotronVocabularyBias::make(terms, pieces, defaultBoost);
    bool argmaxLoaded = false;
    {
        std::lock_guard lock(mutex_);
        vocabularyBias_ = bias;
        argmaxLoaded = !decoderJointNoEncProj_ && decoderJointArgmax_;
    }
    if (!bias) {
        logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
    } else if (argmaxLoaded) {
        logger_.info("Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
                     "(decoder_joint_argmax) asset so emissions can be biased");
    }
}

// Tries to add the step model that yields logits. It returns quietly when that model is already
// loaded, no model directory is known or the asset is absent, and a load error is logged and
// swallowed, so the caller must look at decoderJoint_ to learn the outcome.
void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    std::optional<fs::path> directory;
    {
        std::lock_guard lock(mutex_);
        if (decoderJoint_ || !modelDirectory_) return;
        directory = modelDirectory_;
    }
    if (!fs::exists(*directory / "decoder_joint.mlmodelc") && !fs::exists(*directory / "decoder_joint.mlpackage")) return;
    try {
        auto model = loadModelBundle(*directory, "decoder_joint", std::nullopt);
        auto options = makePredictionOptions(model);
        {
            // The model and its prediction options are stored under one lock, after both were
            // made, so a reader holding mutex_ does not see one without the other.
            std::lock_guard lock(mutex_);
            decoderJoint_ = std::move(model);
            decoderJointPredictionOptions_ = std::move(options);
        }
        logger_.info("Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so "
                     "biased decoding uses B1");
    } catch (const std::exception& error) {
        logger_.warning("Custom vocabulary: failed to load decoder_joint from " + directory->string() + ": " + error.what());
    }
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const platform::coreml::MLMultiArray& logits) {
    // An empty array must stop here: firstMaximum would return 0 and chooseToken would then read
    // logits[0].
    if (logits.count() == 0) throw ASRError::processingFailed("The step model's \"logits\" are empty");
    std::span<const float> scores;
    if (logits.dataType() == platform::coreml::MLMultiArrayDataType::float32 && logits.isContiguous()) {
        scores = std::span<const float>(logits.data<float>(), static_cast<std::size_t>(logits.count()));
    } else {
        // Padded or non-float32 logits are gathered into a member buffer whose storage is reused
        // between tokens. `scores` points into it, so it must not be resized until the choice is
        // made.
        logitScratch_.resize(static_cast<std::size_t>(logits.count()));
        logits.readFloats(0, logitScratch_);
        scores = logitScratch_;
    }
    // The bias is replaced only by serialised operations, and token choice runs inside one.
    return chooseToken(scores, vocabularyBias_.get());
}

// Compares the boosted candidates with the unboosted maximum. With logits {1, 5, 2} the plain
// choice is 1; a candidate 2 with boost 4.5 scores 6.5 and wins, while with boost 3 it only ties
// at 5 and token 1 stays. A candidate that is itself the plain choice raises the score the others
// must beat.
std::int64_t StreamingNemotronMultilingualAsrManager::chooseToken(std::span<const float> logits,
                                                                 NemotronVocabularyBias* bias) const {
    const auto plain = static_cast<std::int64_t>(firstMaximum(logits));
    if (!bias) return plain;
    const auto& candidates = bias->candidates();
    if (candidates.empty()) return plain;
    std::int64_t best = plain;
    float bestScore = logits[static_cast<std::size_t>(plain)];
    for (const auto& candidate : candidates) {
        // The ids come from the tokenizer's vocabulary, so they are checked against the size of
        // the logits before being used as an index.
        if (candidate.tokenId < 0 || candidate.tokenId >= static_cast<std::int64_t>(logits.size())) continue;
        const float score = logits[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
        if (score > bestScore) best = candidate.tokenId, bestScore = score;
    }
    if (best != plain) {
        traceBiasFlip(plain, best, logits[static_cast<std::size_t>(plain)], logits[static_cast<std::size_t>(best)]);
    }
    return best;
}

// Called on a flip and prints the raw logits, without the boost, so the picked token's figure is
// normally the lower one. It takes mutex_ for the tokenizer, so chooseToken must be called without
// that lock held.
void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit,
                                                            float pickedLogit) const {
    if (!biasLogEnabled()) return;
    std::string plainText, pickedText;
    {
        std::lock_guard lock(mutex_);
        const auto piece = [&](std::int64_t id) {
            const auto raw = tokenizer_ ? tokenizer_->rawToken(id) : std::nullopt;
            return raw.value_or("?");
        };
        // The blank id gets a fixed name instead of a tokenizer lookup; other ids without a piece
        // are shown as "?".
        plainText = plain == config_.blankIdx ? "<blank>" : piece(plain);
        pickedText = piece(picked);
    }
    const std::string line = "bias-flip: '" + plainText + "'(" + platform::foundation::description(plainLogit) + ") -> '" +
                             pickedText + "'(" + platform::foundation::description(pickedLogit) + ")\n";
    std::size_t written = 0;
    // write may accept fewer bytes than it was given, so the loop continues from where it stopped.
    // An error ends the loop and drops the rest of the line, as tracing must not disturb decoding.
    while (written < line.size()) {
        const auto result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (result <= 0) break;
        written += static_cast<std::size_t>(result);
    }
}

}  // namespace sonavox
