/*
 * Corrects a transcript with vocabulary terms that a keyword spotter heard in the same audio. The
 * detections are reduced to one candidate per term, and the candidates then edit one shared word
 * list in turn, so each sees the edits of those before it. A candidate is skipped when the text
 * already has it, replaces the most similar stretch of words, is inserted where it was heard, or
 * is left out. Comparisons use lower-cased text, with punctuation removed from the transcript's
 * side only.
 */
#include "Sonavox/ASR/Canary/CanaryKeywordBooster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

constexpr float loadedMaxSimilarity = 0.97f;
// Keeps the division by the duration defined when there are no samples.
constexpr double minimumDuration = 0.001;

struct Candidate {
    CustomVocabularyTerm term;
    float score;
    double startTime;
};

// The pieces between U+0020 characters, empty ones dropped.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        // Without a further space the word runs to the end of the text, and start then passes the
        // size and ends the loop. "a  b" gives "a" and "b"; tabs and line breaks stay inside a
        // word.
        const auto space = std::min(text.find(' ', start), text.size());
        if (space > start) words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

std::string joined(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
    std::string text;
    for (auto word = first; word != last; ++word) text += (word == first ? "" : " ") + *word;
    return text;
}

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                                           Parameters parameters)
    : spotter_(std::move(spotter)), tokenizer_(std::move(tokenizer)), parameters_(parameters) {}

// The stop token reaches the download and the model load, but not the tokenizer's load.
CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor, std::stop_token stop) {
    const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false, stop);
    auto models = CtcModels::load(folder, CtcModelVariant::ctc110m, stop);
    auto tokenizer = std::make_shared<const CtcTokenizer>(CtcTokenizer::load());
    // The parameters are filled by position, so this order must follow their declaration.
    return {CtcKeywordSpotter(std::move(models), ContextBiasingConstants::defaultBlankId), std::move(tokenizer),
            {minScore, minSimilarity, loadedMaxSimilarity, insertOnMiss, insertScoreFloor}};
}

// Works on a copy, so the caller's vocabulary stays as it is. Terms that bring token ids keep
// them; the others are rebuilt with ids encoded from their text, aliases not included.
CustomVocabularyContext CanaryKeywordBooster::tokenized(const CustomVocabularyContext& vocabulary) const {
    auto result = vocabulary;
    for (auto& term : result.terms) {
        if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) continue;
        term = CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), term.tokenIds(),
                                    tokenizer_->encode(term.text()), term.minSimilarity());
    }
    return result;
}

// Walks the scalars and the bytes side by side: each scalar's value gives its UTF-8 length, as
// with U+00E9, which takes 2 bytes. The offset must advance for dropped punctuation too, or the
// later copies would start at the wrong byte. "Hello," becomes "hello".
std::string CanaryKeywordBooster::normalize(const std::string& text) {
    std::string kept;
    const auto lowered = platform::foundation::lowercased(text);
    const auto scalars = platform::foundation::unicodeScalars(lowered);
    size_t offset = 0;
    for (const char32_t scalar : scalars) {
        const auto length = scalar < 0x80 ? 1u : scalar < 0x800 ? 2u : scalar < 0x10000 ? 3u : 4u;
        if (!platform::foundation::isPunctuation(scalar)) kept.append(lowered, offset, length);
        offset += length;
    }
    return kept;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary,
                                                         std::stop_token stop) const {
    const auto context = tokenized(vocabulary);
    const auto spotted =
        spotter_.spotKeywordsWithLogProbs(audioSamples, context, parameters_.minScore, std::move(stop));

    // The best detection of each term (by its lower-cased text), in the order the terms were first heard.
    std::vector<Candidate> candidates;
    std::map<std::string, size_t> index;
    for (const auto& detection : spotted.detections) {
        // Written as a negation so that a NaN score is dropped too.
        if (!(detection.score >= parameters_.minScore)) continue;
        // The map holds positions in the candidate list, so a better detection replaces the
        // earlier one without changing its place. An equal score keeps the earlier detection.
        const auto [entry, inserted] = index.try_emplace(detection.term.textLowercased(), candidates.size());
        if (inserted) {
            candidates.push_back({detection.term, detection.score, detection.startTime});
        } else if (detection.score > candidates[entry->second].score) {
            candidates[entry->second] = {detection.term, detection.score, detection.startTime};
        }
    }
    Result result;
    for (const auto& candidate : candidates) result.detected.push_back(candidate.term.text());
    // Lists every term heard, even those that change nothing below. Sorting by the normalised form
    // puts composed and decomposed spellings in the same place.
    std::ranges::sort(result.detected, {}, [](const std::string& text) { return platform::foundation::nfc(text); });
    // Only this path returns the transcript untouched; the others rebuild it from its words, which
    // reduces runs of spaces to one.
    if (candidates.empty()) {
        result.text = transcript;
        return result;
    }
    // Terms with more words go first, then higher scores. Once "New York City" is in the text,
    // "York" is found there and skipped; the other way round, "York" could take a word the longer
    // term needs. Full ties stay in the order first heard.
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
        const auto aWords = wordsOf(a.term.text()).size();
        const auto bWords = wordsOf(b.term.text()).size();
        if (aWords != bWords) return aWords > bWords;
        return a.score > b.score;
    });

    auto words = wordsOf(transcript);
    const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, minimumDuration);
    for (const auto& candidate : candidates) {
        const auto& term = candidate.term;
        // The text is joined again for each candidate because earlier ones may have changed it.
        // This is a substring test, so "cat" counts as present in "category".
        if (platform::foundation::lowercased(joined(words.begin(), words.end())).find(term.textLowercased()) !=
            std::string::npos) {
            continue;
        }
        const auto termWords = wordsOf(term.text());
        const auto span = std::max<size_t>(termWords.size(), 1);
        float bestSimilarity = 0;
        std::optional<size_t> bestPosition;
        // Each window has as many words as the term. A transcript shorter than the term has no
        // window, which leaves only the insertion.
        for (size_t i = 0; words.size() >= span && i + span <= words.size(); ++i) {
            const auto window = normalize(joined(words.begin() + static_cast<std::ptrdiff_t>(i),
                                                 words.begin() + static_cast<std::ptrdiff_t>(i + span)));
            const float similarity = VocabularyRescorer::stringSimilarity(window, term.textLowercased());
            // The strict comparison keeps the leftmost of equally similar windows, and a
            // similarity of 0 never sets a position.
            if (similarity > bestSimilarity) {
                bestSimilarity = similarity;
                bestPosition = i;
            }
        }
        // A stretch that already says the term (to the maximum similarity) needs neither a
        // replacement nor a second copy beside it.
        if (bestPosition && bestSimilarity >= parameters_.maxSimilarity) continue;
        if (bestPosition && bestSimilarity >= parameters_.minSimilarity) {
            const auto first = words.begin() + static_cast<std::ptrdiff_t>(*bestPosition);
            words.erase(first, first + static_cast<std::ptrdiff_t>(span));
            // The position is taken from begin() again because the erase invalidated the iterator.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestPosition), termWords.begin(), termWords.end());
            result.applied.push_back(term.text());
            continue;
        }
        // Insertion needs a stronger case than replacement: the option, a score at the floor or
        // above (NaN fails) and at least one word to place the term among.
        if (!parameters_.insertOnMiss || !(candidate.score >= parameters_.insertScoreFloor) || words.empty()) continue;
        double position = candidate.startTime / duration;
        if (std::isnan(position) || position < 0) position = 0;
        position = std::min(position, 1.0);
        // The share of the audio before the term becomes the same share of the current words:
        // heard at 4 s of 10 s with 20 words, it goes in at index 8, before the ninth word. A
        // start at or past the end appends it.
        const auto at = std::min(static_cast<size_t>(std::round(position * static_cast<double>(words.size()))), words.size());
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), termWords.begin(), termWords.end());
        result.applied.push_back(term.text());
    }
    result.text = joined(words.begin(), words.end());
    return result;
}

}  // namespace sonavox
