#include <algorithm>
#include <string>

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
    std::size_t firstToken = 0;
    std::size_t tokenCount = 0;
    std::string core;
    std::int64_t startTimestamp = 0;
    std::int64_t endFrame = 0;  // the frame after the audio its tokens cover
    bool endsSentence = false;
    bool endsWithMark = false;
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

// The form in which two copies of a word said in another case are equal.
std::string caseless(const std::string& core) { return platform::foundation::nfc(platform::foundation::lowercased(core)); }

std::vector<Word> wordsOf(const std::vector<Token>& tokens, const ChunkProcessor::Vocabulary& vocabulary) {
    std::vector<Word> words;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto found = vocabulary.find(tokens[i].token);
        const std::string_view piece = found == vocabulary.end() ? std::string_view() : std::string_view(found->second);
        if (words.empty() || isMarkerLed(piece)) {
            words.push_back({.firstToken = i, .startTimestamp = tokens[i].timestamp, .endFrame = tokens[i].timestamp});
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
        words[w].endsWithMark = !words[w].core.empty() && !texts[w].ends_with(words[w].core);
    }
    return words;
}

// The words each chunk heard, by start frame and caseless core.
class ChunkHearings {
public:
    ChunkHearings(const std::vector<std::vector<Token>>& chunks, const ChunkProcessor::Vocabulary& vocabulary) {
        for (const auto& chunk : chunks) {
            auto& heard = chunks_.emplace_back();
            for (const auto& word : wordsOf(chunk, vocabulary)) {
                if (!word.core.empty()) heard.emplace_back(word.startTimestamp, caseless(word.core));
            }
        }
    }

    // Whether two neighbouring copies of the caseless `word` are one word heard by two chunks: at
    // least two chunks heard it in the frames [from, to], and none of them twice.
    bool oneWordAtAJoin(const std::string& word, std::int64_t from, std::int64_t to) const {
        std::ptrdiff_t hearing = 0;
        for (const auto& heard : chunks_) {
            const auto copies = std::ranges::count_if(heard, [&](const auto& entry) {
                return entry.first >= from && entry.first <= to && entry.second == word;
            });
            if (copies > 1) return false;
            hearing += copies;
        }
        return hearing >= 2;
    }

private:
    std::vector<std::vector<std::pair<std::int64_t, std::string>>> chunks_;
};

}  // namespace

std::vector<Token> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<Token>& tokens,
                                                              const std::vector<std::vector<Token>>& chunks,
                                                              const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;

    const auto words = wordsOf(tokens, vocabulary);
    const ChunkHearings hearings(chunks, vocabulary);

    std::vector<bool> kept(words.size(), true);
    std::optional<std::size_t> reference;
    for (std::size_t current = 0; current < words.size(); ++current) {
        if (!reference) {
            reference = current;
            continue;
        }
        const auto& ref = words[*reference];
        const auto& cur = words[current];
        if (ref.core.empty() || cur.core.empty() || ref.endsSentence ||
            !platform::foundation::isLetter(platform::foundation::firstGraphemeCluster(cur.core)) ||
            cur.startTimestamp > ref.endFrame || ref.startTimestamp > cur.endFrame) {
            reference = current;
            continue;
        }
        // The copies' stretch: from the word before them to the word after them, a chunk's placing
        // of either copy allowed for when there is none.
        const auto from = *reference > 0 ? words[*reference - 1].startTimestamp + 1
                                         : std::min(ref.startTimestamp, cur.startTimestamp) - 2 * disagreementFrames;
        const auto to = current + 1 < words.size() ? words[current + 1].startTimestamp - 1
                                                   : std::max(ref.endFrame, cur.endFrame) + 2 * disagreementFrames;
        const auto word = caseless(cur.core);
        if (word != caseless(ref.core) || !hearings.oneWordAtAJoin(word, from, to)) {
            reference = current;
            continue;
        }
        // One word twice: the copy that ends with a mark the other lacks survives, else the
        // lower-case copy, else the earlier one.
        const bool keepReference = ref.endsWithMark != cur.endsWithMark ? ref.endsWithMark
                                                                        : !isLowerCase(cur.core) || isLowerCase(ref.core);
        if (keepReference) {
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
