#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

// One word of a token list: its first token and every token up to the next word start.
struct Word {
    std::size_t firstToken;
    std::size_t tokenCount;
    std::string core;
    std::int64_t startTimestamp;
    bool endsSentence;
};

bool isMarkerLed(std::string_view piece) {
    return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

bool isPunctuationOrWhitespace(char32_t scalar) {
    return platform::foundation::isPunctuation(scalar) || platform::foundation::isWhitespace(scalar);
}

bool endsWithSentenceMark(const std::string& text) {
    if (text.empty() || std::string_view(".?!:").find(text.back()) == std::string_view::npos) return false;
    return platform::foundation::graphemeClusters(text).back().size() == 1;
}

bool isLowerCase(const std::string& text) {
    return platform::foundation::isCanonicallyEquivalent(text, platform::foundation::lowercased(text));
}

}  // namespace

std::vector<ChunkProcessor::Token> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<Token>& tokens,
                                                                              const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    const auto maxGapFrames = std::llround(overlapSeconds / ASRConstants::secondsPerEncoderFrame);

    std::vector<Word> words;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto found = vocabulary.find(tokens[i].token);
        const std::string_view piece = found == vocabulary.end() ? std::string_view() : std::string_view(found->second);
        if (words.empty() || isMarkerLed(piece)) {
            words.push_back({i, 0, {}, tokens[i].timestamp, false});
            texts.emplace_back();
        }
        ++words.back().tokenCount;
        texts.back() += isMarkerLed(piece) ? piece.substr(platform::foundation::firstGraphemeCluster(piece).size()) : piece;
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        words[w].core = platform::foundation::trimming(texts[w], isPunctuationOrWhitespace);
        words[w].endsSentence = endsWithSentenceMark(texts[w]);
    }

    std::vector<bool> kept(words.size(), true);
    std::optional<std::size_t> reference;
    for (std::size_t current = 0; current < words.size(); ++current) {
        if (!reference) {
            reference = current;
            continue;
        }
        const auto& ref = words[*reference];
        const auto& cur = words[current];
        if (ref.core.empty() || cur.core.empty() || platform::foundation::isCanonicallyEquivalent(ref.core, cur.core)) {
            reference = current;
            continue;
        }
        const auto refLower = platform::foundation::lowercased(ref.core);
        if (!platform::foundation::isCanonicallyEquivalent(refLower, platform::foundation::lowercased(cur.core)) ||
            !platform::foundation::isLetter(platform::foundation::firstGraphemeCluster(cur.core)) || ref.endsSentence ||
            cur.startTimestamp - ref.startTimestamp > maxGapFrames) {
            reference = current;
            continue;
        }
        // One word twice, differing in case: the lower-case copy survives, else the earlier one.
        if (!isLowerCase(cur.core) || platform::foundation::isCanonicallyEquivalent(ref.core, refLower)) {
            kept[current] = false;
        } else {
            kept[*reference] = false;
            reference = current;
        }
    }

    std::vector<Token> result;
    result.reserve(tokens.size());
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (!kept[w]) continue;
        const auto first = tokens.begin() + static_cast<std::ptrdiff_t>(words[w].firstToken);
        result.insert(result.end(), first, first + static_cast<std::ptrdiff_t>(words[w].tokenCount));
    }
    return result;
}

}  // namespace sonavox
