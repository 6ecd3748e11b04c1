/*
 * Sets up the rescorer and supplies groundwork for its passes: printable names for enum values,
 * the bias weight scaled by term length, and the grouping of recogniser tokens into timed words.
 * The grouping reads tokens in order, opens a word at a boundary marker, and keeps a link back to
 * the token indices where these are contiguous. Those words are what the passes index into, so
 * their order and ranges matter downstream.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <cmath>

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"

namespace sonavox {

namespace constants = ContextBiasingConstants;

std::string_view rawValue(VocabularyRescorer::CandidateOrigin origin) {
    using Origin = VocabularyRescorer::CandidateOrigin;
    switch (origin) {
        case Origin::wordCentric: return "wordCentric";
        case Origin::termCentricSingleWord: return "termCentricSingleWord";
        case Origin::termCentricMultiWord: return "termCentricMultiWord";
        case Origin::spotterRescue: return "spotterRescue";
    }
    // Reached only if the value matches no enumerator, for instance after a bad cast.
    return "";
}

std::string_view rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome) {
    using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
    switch (outcome) {
        case Outcome::applied: return "applied";
        case Outcome::rejectedByComparison: return "rejectedByComparison";
        case Outcome::unavailableEvidence: return "unavailableEvidence";
        case Outcome::supersededByOverlap: return "supersededByOverlap";
    }
    return "";
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    // The initialiser is positional, so its order must follow the field order of `Config`;
    // swapping neighbours of the same type would compile silently. The static local is initialised
    // once, even with concurrent first calls.
    static const Config config{constants::defaultUseAdaptiveThresholds,
                               constants::defaultReferenceTokenCount,
                               constants::defaultShortTermCbwTaperPivot(),
                               constants::defaultShortTermCbwTaperExponent(),
                               constants::defaultSpotterRescueMinSimilarity(),
                               constants::defaultSpotterRescueMultiWordMinSimilarity(),
                               constants::defaultSpotterRescueEnabled()};
    return config;
}

// With base 3, pivot 4 and exponent 1, a 2-token term gets 3 * 2/4 = 1.5. With reference 3, a
// 6-token term gets 3 * (1 + 0.3 * log2(2)) = 3.9.
float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
    if (!useAdaptiveThresholds) return baseCbw;
    // The taper is tested first, so it wins for counts below the pivot even if they exceed the
    // reference. A pivot under 2 turns it off, which also keeps zero out of the divisor.
    if (shortTermCbwTaperPivot >= 2 && tokenCount < shortTermCbwTaperPivot) {
        // A count of zero or less is treated as one token, keeping the fraction positive for the
        // power below.
        const float fraction = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) /
                               static_cast<float>(shortTermCbwTaperPivot);
        return baseCbw * std::pow(fraction, shortTermCbwTaperExponent);
    }
    if (tokenCount > referenceTokenCount) {
        return baseCbw * (1.0f + 0.3f * std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)));
    }
    return baseCbw;
}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                       std::optional<CtcTokenizer> ctcTokenizer, Config config, Options options)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      config_(config),
      options_(std::move(options)) {}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config, const std::optional<std::filesystem::path>& ctcModelDirectory) {
    // The argument of `value_or` is evaluated even when a directory is given, so the default
    // folder is looked up either way.
    auto tokenizer = CtcTokenizer::load(ctcModelDirectory.value_or(CtcTokenizer::getCtcModelDirectory()));
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config, Options{});
}

void VocabularyRescorer::trace(const std::string& message) const {
    if (options_.debugMode) logger_.debug(message);
}

bool isWordBoundary(std::string_view token) { return token.starts_with("\u2581") || token.starts_with(' '); }

std::string stripWordBoundaryPrefix(std::string_view token) {
    if (!isWordBoundary(token)) return std::string(token);
    // The marker is cut as a whole character because its byte length varies: U+2581 takes three
    // bytes in UTF-8, a space one.
    return std::string(token.substr(platform::foundation::firstGraphemeCluster(token).size()));
}

// Tokens "▁he", "llo", "<blank>", "▁wor", "<blank>", "ld" give "hello" with range [0, 2) and
// "world" without a range, because the blank at index 4 splits its tokens.
std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    std::string text;
    std::int64_t firstIndex = 0;
    double startTime = 0;
    double lastEndTime = 0;
    std::int64_t lastIndex = -1;
    bool contiguous = true;
    // Emits the word gathered so far without resetting any state; the caller overwrites it when
    // opening the next word. Blank text is dropped, which also makes the call before the first
    // word harmless.
    const auto close = [&] {
        auto trimmed = platform::foundation::trimmingWhitespace(text);
        if (trimmed.empty()) return;
        std::optional<Range> range;
        if (contiguous) range = Range{firstIndex, lastIndex + 1};
        words.push_back({std::move(trimmed), startTime, lastEndTime, range});
    };
    for (size_t index = 0; index < tokenTimings.size(); ++index) {
        const auto& token = tokenTimings[index];
        if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
        const auto position = static_cast<std::int64_t>(index);
        // After a bare boundary marker the text is still empty, so the next token opens the word
        // itself: "▁" then "cat" yields "cat" with the start time and index of the second token.
        if (!isWordBoundary(token.token) && !text.empty()) {
            text += token.token;
            // Once a skipped token falls inside a word the flag stays false until the next word
            // opens, since a half-open range would cover that skipped token too.
            contiguous = contiguous && position == lastIndex + 1;
        } else {
            close();
            text = stripWordBoundaryPrefix(token.token);
            firstIndex = position;
            startTime = token.startTime;
            contiguous = true;
        }
        // These advance only after `close` has run, because it reads them as the end of the
        // previous word.
        lastEndTime = token.endTime;
        lastIndex = position;
    }
    // No boundary follows the last word, so it has to be flushed here.
    close();
    return words;
}

}  // namespace sonavox
