/*
 * Corrects recognised text towards a custom vocabulary by comparing it with CTC log-probabilities
 * of the same audio. Construction settles the terms first, so that the spotter and the rescorer
 * work on terms that have CTC tokens. A rescoring call then runs the spotter once and hands its
 * log-probabilities to the rescorer, while its detections become the list of heard terms. A
 * spotter run that throws a standard exception costs only the rescoring, not the recognised text.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include <algorithm>
#include <set>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonavox/Shared/EnvironmentValues.hpp"

namespace sonavox {
namespace {

namespace constants = ContextBiasingConstants;

constexpr double marginSeconds = 0.5;

}  // namespace

// Members are initialised in the order the class declares them, and that order matters: tokenising
// needs the logger, the rescorer takes the spotter and the tokenised terms, and the size-dependent
// settings count the terms left after dropping. The blank id is the vocabulary size, so 10 tokens
// with ids 0 to 9 give blank id 10.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, CtcModels ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config)
    : logger_("VocabBoosting"),
      vocabulary_(tokenized(vocabulary, ctcModels.variant, logger_)),
      spotter_(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size())),
      rescorer_(VocabularyRescorer::create(spotter_, vocabulary_,
                                           config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                           CtcModels::defaultCacheDirectory(ctcModels.variant))),
      vocabSizeConfig_(constants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()))) {}

CustomVocabularyContext VocabularyBoostingSession::tokenized(const CustomVocabularyContext& vocabulary,
                                                             CtcModelVariant variant, const AppLogger& logger) {
    auto result = vocabulary;
    const auto hasTokens = [](const CustomVocabularyTerm& term) {
        return term.ctcTokenIds() && !term.ctcTokenIds()->empty();
    };
    // The tokenizer is loaded only if some term lacks CTC tokens. An empty vocabulary passes this
    // test too, so it loads nothing and goes straight to the warning at the end.
    if (!std::ranges::all_of(vocabulary.terms, hasTokens)) {
        const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(variant));
        // Only the term list is rebuilt, in its old order; the context's other settings stay as
        // copied.
        result.terms.clear();
        std::vector<std::string> dropped;
        std::int64_t count = 0;
        for (const auto& term : vocabulary.terms) {
            if (hasTokens(term)) {
                result.terms.push_back(term);
                continue;
            }
            auto ids = tokenizer.encode(term.text());
            if (ids.empty()) {
                dropped.push_back(term.text());
                continue;
            }
            result.terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(), std::move(ids),
                                      term.minSimilarity());
            ++count;
        }
        logger.info("Tokenized " + std::to_string(count) + " vocabulary term(s) with the CTC tokenizer");
        for (const auto& text : dropped) logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
    if (result.terms.empty()) logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    return result;
}

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    // The values are positional, so they must keep the order of the Config fields.
    static const VocabularyRescorer::Config config{true,
                                                   3,
                                                   envInt("SONIQ_CBW_TAPER_PIVOT").value_or(1),
                                                   envFloat("SONIQ_CBW_TAPER_EXP").value_or(2.0f),
                                                   0.3f,
                                                   0.5f,
                                                   constants::envBool("SONIQ_SPOTTER_RESCUE").value_or(true)};
    return config;
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, std::span<const float> audioSamples,
    std::stop_token stop) const {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    // Only the spotter call is guarded. An exception thrown by the rescorer further down reaches
    // the caller.
    try {
        spotted = spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt, std::move(stop));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // The stricter of the two floors wins: 0.5 from the vocabulary and 0.6 from the size-dependent
    // settings give 0.6.
    const float minSimilarity = std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
    auto output = rescorer_.ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration,
                                            vocabSizeConfig_.cbw, marginSeconds, minSimilarity);
    auto detected = detectedTermTexts(std::move(spotted.detections));
    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        for (const auto& replacement : output.replacements) {
            // Entries not marked for replacement are left out of the log but stay in the returned
            // list.
            if (!replacement.shouldReplace) continue;
            logger_.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
        }
        return VocabularyRescorer::RescoreOutput{std::move(output.text), std::move(output.replacements), true,
                                                 std::move(detected)};
    }
    // Detections without a replacement are still worth returning, so only the lack of both gives
    // an empty result.
    if (detected.empty()) return std::nullopt;
    return VocabularyRescorer::RescoreOutput{text, std::move(output.replacements), false, std::move(detected)};
}

std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    std::vector<CtcKeywordSpotter::KeywordDetection> detections) {
    // Detections arrive grouped by term, so they need sorting by time; the stable sort keeps
    // vocabulary order among terms that start together.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    std::set<std::string> seen;
    std::vector<std::string> texts;
    for (const auto& detection : detections) {
        // The earliest spelling wins: "Foo" at 1 s and "foo" at 2 s give just "Foo".
        if (seen.insert(detection.term.textLowercased()).second) texts.push_back(detection.term.text());
    }
    return texts;
}

}  // namespace sonavox
