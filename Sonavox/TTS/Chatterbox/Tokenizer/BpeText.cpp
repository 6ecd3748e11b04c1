/*
 * Cleans up punctuation, cuts added tokens out of a text and merges symbols by rank. Positions are
 * handled as user-perceived characters rather than bytes: characterOffsets gives the boundaries
 * that both the final-character test and the added-token scan slice by. ASCII text takes shortcuts
 * that avoid grapheme segmentation and normalisation. The views given to the callbacks point into
 * the caller's text and are valid only as long as it is.
 */
#include "Sonavox/TTS/Chatterbox/Tokenizer/BpeText.hpp"

#include <algorithm>
#include <limits>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/TextSplitting.hpp"

namespace sonavox::BpeText {
namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Scans left to right and does not rescan what it inserted: "...." with "..." replaced by ", "
// gives ", .". The search text must not be empty, or start would never advance.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string::npos; start = found + from.size()) {
        result.append(text, start, found - start);
        result.append(to);
    }
    if (start == 0) return text;
    result.append(text, start, std::string::npos);
    return result;
}

// The byte offsets at which the text's user-perceived characters start, then the text's length.
std::vector<std::size_t> characterOffsets(std::string_view text) {
    // For n characters there are n + 1 offsets, so character i always spans offsets[i] to
    // offsets[i + 1]. "a\r\nb" gives 0, 1, 3, 4.
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    if (isASCII(text)) {
        // ASCII characters are single bytes, except CR LF, which is one character.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i > 0 && text[i] == '\n' && text[i - 1] == '\r') continue;
            offsets.push_back(i);
        }
    } else {
        platform::foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
            offsets.push_back(static_cast<std::size_t>(character.data() - text.data()));
        });
    }
    offsets.push_back(text.size());
    return offsets;
}

}  // namespace

std::string puncNorm(std::string_view text, std::span<const std::pair<std::string_view, std::string_view>> replacements,
                     std::span<const std::string_view> enders) {
    if (text.empty()) return "You need to add some text for me to talk.";
    // Declared outside the branch because text may become a view of it and is read later.
    std::string capitalised;
    const auto first = platform::foundation::firstGraphemeCluster(text);
    if (platform::foundation::isLowercase(first)) {
        capitalised = platform::foundation::uppercased(first) + std::string(text.substr(first.size()));
        text = capitalised;
    }
    std::string folded;
    for (const auto piece : platform::foundation::splitAtWhitespace(text)) {
        if (!folded.empty()) folded += ' ';
        folded += piece;
    }
    // Each replacement works on the result of the ones before it, so the table's order matters.
    for (const auto& [from, to] : replacements) folded = replacingAll(std::move(folded), from, to);
    while (!folded.empty() && folded.back() == ' ') folded.pop_back();
    // Text of whitespace alone ends up empty here and is returned without a full stop.
    if (!folded.empty()) {
        const auto offsets = characterOffsets(folded);
        // The last offset is the end of the text, so the one before it starts the last character.
        // This compares a multi-byte ender as a whole.
        const std::string_view last = std::string_view(folded).substr(offsets[offsets.size() - 2]);
        if (std::find(enders.begin(), enders.end(), last) == enders.end()) folded += '.';
    }
    return folded;
}

std::vector<AddedToken> sortedAddedTokens(const std::vector<std::pair<std::string, std::int64_t>>& pairs) {
    std::vector<AddedToken> tokens;
    for (const auto& [content, id] : pairs) {
        tokens.push_back({content, id, platform::foundation::nfc(content), platform::foundation::graphemeCount(content)});
    }
    // splitAddedTokens takes the first match in list order, so sorting by length lets a longer
    // token win over its own prefix; equal lengths keep their given order.
    std::stable_sort(tokens.begin(), tokens.end(), [](const AddedToken& a, const AddedToken& b) { return a.characters > b.characters; });
    return tokens;
}

void splitAddedTokens(std::string_view text, const std::vector<AddedToken>& tokens, bool onlyAtBracket,
                      const std::function<void(std::string_view)>& onText, const std::function<void(std::int64_t)>& onAdded) {
    if (tokens.empty()) {
        if (!text.empty()) onText(text);
        return;
    }
    const auto offsets = characterOffsets(text);
    const auto matches = [&](std::size_t index, const AddedToken& token) {
        // The last offset is the end of the text, so a token reaching beyond it cannot match.
        if (token.characters == 0 || index + token.characters >= offsets.size()) return false;
        const auto candidate = text.substr(offsets[index], offsets[index + token.characters] - offsets[index]);
        // ASCII is already in composed form, so normalising it would change nothing.
        if (isASCII(candidate)) return candidate == token.composed;
        return platform::foundation::nfc(candidate) == token.composed;
    };
    std::size_t pending = 0;
    for (std::size_t index = 0; index + 1 < offsets.size();) {
        const auto character = text.substr(offsets[index], offsets[index + 1] - offsets[index]);
        // A character of one ASCII byte starts only contents whose composed form starts with it.
        const bool asciiCharacter = character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
        const AddedToken* matched = nullptr;
        // The whole character must be "[": a bracket joined with a combining mark does not start a
        // match.
        if (!onlyAtBracket || character == "[") {
            for (const auto& token : tokens) {
                if (asciiCharacter && token.composed.front() != character[0]) continue;
                if (matches(index, token)) {
                    matched = &token;
                    break;
                }
            }
        }
        if (!matched) {
            ++index;
            continue;
        }
        // The text before a match goes out first, keeping the callbacks in text order: "ab[X]c"
        // gives text "ab", the id of "[X]", then text "c".
        if (offsets[index] > pending) onText(text.substr(pending, offsets[index] - pending));
        onAdded(matched->id);
        index += matched->characters;
        pending = offsets[index];
    }
    if (text.size() > pending) onText(text.substr(pending));
}

// With "b c" at rank 0 and "a b" at rank 1, the symbols a, b, c become a, bc; the loop then stops
// unless "a bc" is ranked too. Each pass removes one symbol, so the loop ends.
void mergeByRank(std::vector<std::string>& symbols, const std::unordered_map<std::string, std::int64_t>& mergeRank) {
    std::string key;
    while (symbols.size() >= 2) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        std::size_t bestIndex = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(1, ' ').append(symbols[i + 1]);
            const auto found = mergeRank.find(key);
            // The strict comparison keeps the leftmost pair on ties. A bestIndex equal to the size
            // means that no ranked pair has been found yet.
            if (found != mergeRank.end() && (bestIndex == symbols.size() || found->second < best)) {
                best = found->second;
                bestIndex = i;
            }
        }
        if (bestIndex == symbols.size()) return;
        symbols[bestIndex] += symbols[bestIndex + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(bestIndex) + 1);
    }
}

}  // namespace sonavox::BpeText
