#include <algorithm>
#include <unordered_map>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;

// One word of a token list: its first token and every token up to the next word start.
struct Word {
    std::size_t firstToken;
    std::size_t tokenCount;
    std::string core;
    std::int64_t startTimestamp;
    std::int64_t endFrame;  // the frame after the audio its tokens cover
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

// Which chunks decoded a token: merging copies tokens unchanged, so a token of the merged list is
// found in the list of every chunk it came from.
class ChunkOrigins {
public:
    explicit ChunkOrigins(const std::vector<std::vector<Token>>& chunks) {
        for (std::size_t chunk = 0; chunk < chunks.size(); ++chunk) {
            for (const auto& token : chunks[chunk]) byTimestamp_[token.timestamp].emplace_back(chunk, &token);
        }
    }

    // In ascending order.
    std::vector<std::size_t> of(const Token& token) const {
        std::vector<std::size_t> chunks;
        if (const auto found = byTimestamp_.find(token.timestamp); found != byTimestamp_.end()) {
            for (const auto& [chunk, candidate] : found->second) {
                if (*candidate == token && (chunks.empty() || chunks.back() != chunk)) chunks.push_back(chunk);
            }
        }
        return chunks;
    }

private:
    std::unordered_map<std::int64_t, std::vector<std::pair<std::size_t, const Token*>>> byTimestamp_;
};

}  // namespace

std::vector<Token> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<Token>& tokens,
                                                              const std::vector<std::vector<Token>>& chunks,
                                                              const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;

    std::vector<Word> words;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto found = vocabulary.find(tokens[i].token);
        const std::string_view piece = found == vocabulary.end() ? std::string_view() : std::string_view(found->second);
        if (words.empty() || isMarkerLed(piece)) {
            words.push_back({i, 0, {}, tokens[i].timestamp, tokens[i].timestamp, false});
            texts.emplace_back();
        }
        auto& word = words.back();
        ++word.tokenCount;
        word.endFrame = std::max(word.endFrame, tokens[i].endFrame());
        texts.back() += isMarkerLed(piece) ? piece.substr(platform::foundation::firstGraphemeCluster(piece).size()) : piece;
    }
    for (std::size_t w = 0; w < words.size(); ++w) {
        words[w].core = platform::foundation::trimming(texts[w], isPunctuationOrWhitespace);
        words[w].endsSentence = endsWithSentenceMark(texts[w]);
    }

    // The pair stands twice only where two chunks met and each heard the same stretch of audio
    // once: a word said twice is two stretches, which one chunk hears both of. Two chunks' frames
    // for one word differ by a frame or so, so copies that merely touch are one stretch.
    const ChunkOrigins origins(chunks);
    const auto joinedTwice = [&](const Word& ref, const Word& cur) {
        const auto refChunks = origins.of(tokens[ref.firstToken]);
        const auto curChunks = origins.of(tokens[cur.firstToken]);
        std::vector<std::size_t> common;
        std::ranges::set_intersection(refChunks, curChunks, std::back_inserter(common));
        return !refChunks.empty() && !curChunks.empty() && common.empty() && cur.startTimestamp <= ref.endFrame &&
               ref.startTimestamp <= cur.endFrame;
    };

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
            !joinedTwice(ref, cur)) {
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
