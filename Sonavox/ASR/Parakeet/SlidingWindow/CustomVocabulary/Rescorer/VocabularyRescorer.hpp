#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Whether a recogniser token starts a word: it begins with U+2581 or a space.
bool isWordBoundary(std::string_view token);
// The token without that first character when it starts a word.
std::string stripWordBoundaryPrefix(std::string_view token);

// Rewrites a transcript where a custom term explains the audio better than the recognised words,
// judged by constrained CTC word spotting on a second model's log-probabilities.
class VocabularyRescorer {
public:
    using LogProbs = CtcKeywordSpotter::LogProbs;

    // A half-open range of indices or byte offsets.
    struct Range {
        std::int64_t lowerBound;
        std::int64_t upperBound;
        bool operator==(const Range&) const = default;
    };

    struct Config {
        bool useAdaptiveThresholds;
        std::int64_t referenceTokenCount;
        std::int64_t shortTermCbwTaperPivot;
        float shortTermCbwTaperExponent;
        float spotterRescueMinSimilarity;
        float spotterRescueMultiWordMinSimilarity;
        bool spotterRescueEnabled;

        // The defaults of the boosting constants, the environment read once per process.
        static const Config& defaultConfig();

        // The context-biasing weight for a term of `tokenCount` CTC tokens: tapered below the
        // pivot, grown logarithmically above the reference count.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    };

    struct RescoringResult {
        std::string originalWord;
        float originalScore;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace;
        std::string reason;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified;
        std::vector<std::string> detectedTerms;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

    struct CandidateEvidence {
        std::int64_t candidateID;
        CandidateOrigin origin;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        Range wordRange;
        std::optional<Range> tokenRange;
        std::optional<Range> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed;
        LegacyApplicationOutcome legacyOutcome;
        std::string reason;

        bool operator==(const CandidateEvidence&) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;

        bool operator==(const CandidateEvidenceOutput&) const = default;
    };

    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<Range>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    struct WordTiming {
        std::string word;
        double startTime;
        double endTime;
        std::optional<Range> tokenRange;

        bool operator==(const WordTiming&) const = default;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity;
        std::int64_t spanLength;
    };

    struct CTCMatchCandidate {
        CandidateOrigin origin;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<std::int64_t> vocabTokens;
        float similarity;
        std::int64_t spanLength;
        std::vector<std::int64_t> spanIndices;
        std::optional<Range> tokenRange;
        double spanStartTime;
        double spanEndTime;
    };

    struct CTCMatchResult {
        bool shouldReplace;
        bool comparisonWasPerformed;
        float originalScore;
        float boostedVocabScore;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    struct StopwordDecision {
        bool shouldSkip;
        float adjustedMinSimilarity;
    };

    struct NormalizedForm {
        std::string normalized;
        std::int64_t wordCount;
        std::optional<std::string> matchedAlias;

        bool operator==(const NormalizedForm&) const = default;
        auto operator<=>(const NormalizedForm&) const = default;
    };

    struct PendingReplacement {
        std::optional<std::int64_t> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity;
    };

    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;
    };

    // A transcript word of a pass; finalisation rewrites only the text.
    struct ModifiedWord {
        std::string word;
        double startTime;
        double endTime;
    };

    // The rescorer's other settings, as `create` sets them unless a caller asks otherwise.
    struct Options {
        bool debugMode = false;
        bool useBKTree = ContextBiasingConstants::useBkTree;
        std::optional<BKTree> bkTree;
        std::int64_t bkTreeMaxDistance = ContextBiasingConstants::bkTreeMaxDistance;
    };

    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::optional<CtcTokenizer> ctcTokenizer, Config config, Options options);

    // Loads the CTC tokenizer from `ctcModelDirectory`, or from the default CTC model folder;
    // throws `CtcTokenizer::Error`. No BK-tree, word-centric pass off.
    static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory = std::nullopt);

    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // Candidate matching and the CTC comparison.
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized,
                                                          float minSimilarity, std::optional<float> searchFloor) const;
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const LogProbs& logProbs, double frameDuration,
                                    float cbw, double marginSeconds) const;
    StopwordDecision checkStopwordRules(const std::string& normalizedWord, std::int64_t spanLength,
                                        const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                        float currentSimilarity) const;
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm, float currentSimilarity,
                                float minSimilarity) const;
    // Evidence text when a finite score is missing: the comparison text gives way to a neutral one.
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed,
                                                  bool comparisonPassed);
    static const std::set<std::string>& stopwords();
    static const std::set<std::string>& multiWordStopwords();

    // Rescores a transcript from the recogniser's token timings with the pass `useBKTree` selects.
    // A frame duration that is not positive and finite leaves the transcript unchanged.
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const LogProbs& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    // The same pass, returning one evidence record per evaluated candidate.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript,
                                                       const std::vector<TokenTiming>& tokenTimings,
                                                       const LogProbs& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    // Words under a detection's time span (touching counts), else the nearest word within the radius.
    std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                          double fallbackRadius) const;
    static std::optional<std::pair<std::int64_t, double>> nearestWord(const std::vector<WordTiming>& wordTimings,
                                                                      double center);

    // Arbitration and evidence, shared by the passes.
    static std::optional<Range> tokenRange(const std::vector<std::int64_t>& spanIndices,
                                           const std::vector<WordTiming>& wordTimings);
    static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate,
                                                               const CTCMatchResult& result,
                                                               std::optional<CandidateEvidenceCollector>& candidateEvidence);
    static ReplacementArbitration arbitratePendingReplacements(std::vector<PendingReplacement> pending,
                                                               const std::set<std::int64_t>& occupiedIndices);
    // Applies the arbitrated replacements to the words (keeping the punctuation and quotation marks
    // around the replaced span), settles the evidence and returns the text.
    RescoreOutput finalizeReplacements(std::vector<PendingReplacement> pending, std::vector<ModifiedWord>& modifiedWords,
                                       std::set<std::int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates,
                                        const std::set<std::int64_t>& appliedCandidateIDs);

    // Text utilities.
    std::string preserveCapitalization(const std::string& original, const std::string& replacement) const;
    static std::string normalizeForSimilarity(const std::string& text);
    // 1 - edit distance / longer length, over lower-cased characters.
    static float stringSimilarity(const std::string& a, const std::string& b);
    std::set<std::string> buildVocabularyNormalizedSet() const;
    static std::vector<NormalizedForm> normalizedForms(const std::string& canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    static std::optional<std::string> substring(const std::string& text, Range utf8Range);
    static std::vector<std::optional<Range>> alignBaseWordsToUTF8Ranges(const std::string& baseText,
                                                                       const std::vector<std::string>& baseWords);
    static bool isLeadingQuotationWrapper(std::string_view character);
    static bool isTrailingQuotationWrapper(std::string_view character);
    static bool isTrailingSentencePunctuation(std::string_view character);
    static bool isTechnicalPunctuation(std::string_view character);

    const CtcKeywordSpotter& spotter() const { return spotter_; }
    const CustomVocabularyContext& vocabulary() const { return vocabulary_; }
    const std::optional<CtcTokenizer>& ctcTokenizer() const { return ctcTokenizer_; }
    const Config& config() const { return config_; }
    bool debugMode() const { return options_.debugMode; }
    bool useBKTree() const { return options_.useBKTree; }
    const std::optional<BKTree>& bkTree() const { return options_.bkTree; }
    std::int64_t bkTreeMaxDistance() const { return options_.bkTreeMaxDistance; }

private:
    struct PassInput {
        const std::string& transcript;
        const std::vector<WordTiming>& wordTimings;
        const LogProbs& logProbs;
        double frameDuration;
        float cbw;
        double marginSeconds;
        float minSimilarity;
    };

    // The early exit shared by both passes, then the pass `useBKTree` selects.
    RescoreOutput rescoreWithSelectedPass(const PassInput& input,
                                          std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const PassInput& input,
                                                       std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const PassInput& input,
                                                       std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    // The debug lines that open a pass: its name, the counts, the frame duration and the settings.
    void tracePassHeader(const PassInput& input, const std::string& name, const std::string& counts) const;
    // Arbitrates the accepted candidates over a fresh copy of the words and builds the output.
    RescoreOutput finishPass(std::vector<PendingReplacement> pending, const std::vector<WordTiming>& wordTimings,
                             std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    // Judges a candidate on the log-probabilities, records its evidence and keeps it when accepted.
    bool proposeCandidate(const CTCMatchCandidate& candidate, const PassInput& input,
                          std::vector<PendingReplacement>& pending,
                          std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    // The CTC tokens a term is spotted with: `ctcTokenIds`, else `tokenIds`; none when empty.
    static const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& term);
    static std::vector<std::int64_t> spanIndices(std::int64_t first, std::int64_t count);
    // The recognised words of a span joined with single spaces.
    static std::string spanPhrase(const std::vector<WordTiming>& wordTimings, std::int64_t first, std::int64_t count);
    void collectSpotterAnchoredCandidates(const PassInput& input, const std::set<std::string>& vocabularyNormalizedSet,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          std::optional<CandidateEvidenceCollector>& candidateEvidence) const;
    void trace(const std::string& message) const;
    float constrainedScore(const LogProbs& logProbs, const std::vector<std::int64_t>& tokens, std::int64_t start,
                           std::int64_t end) const;
    std::vector<CandidateMatch> linearCandidates(const std::string& word, const std::vector<std::string>& adjacent,
                                                 float minSimilarity) const;
    std::vector<CandidateMatch> treeCandidates(const std::string& word, const std::vector<std::string>& adjacent,
                                               float minSimilarity, std::optional<float> searchFloor) const;
    static std::optional<Range> lexicalUTF8Range(const std::string& text, std::int64_t start, std::int64_t end);

    AppLogger logger_;
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::optional<CtcTokenizer> ctcTokenizer_;
    Config config_;
    Options options_;
};

std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin);
std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome);

}  // namespace sonavox
