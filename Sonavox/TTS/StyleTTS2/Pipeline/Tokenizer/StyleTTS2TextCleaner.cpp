/*
 * Turns phoneme text into integer ids. symbols() lays out one ordered list, dictionary() makes
 * each position in it an id, and encode() looks the text up one grapheme cluster at a time, so the
 * order of the list fixes the ids. Both tables are built on first use and only read afterwards.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox::StyleTTS2TextCleaner {

const std::vector<std::string>& symbols() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> all{std::string(padSymbol)};
        for (const auto part : {punctuation, letters, ipaLetters}) {
            const auto characters = platform::foundation::graphemeClusters(part);
            all.insert(all.end(), characters.begin(), characters.end());
        }
        return all;
    }();
    return list;
}

const std::unordered_map<std::string, std::int32_t>& dictionary() {
    static const std::unordered_map<std::string, std::int32_t> map = [] {
        std::unordered_map<std::string, std::int32_t> ids;
        const auto& all = symbols();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Keys are normalised like the text in encode(), so composed and decomposed spellings
            // meet; a symbol listed twice keeps its later position.
            ids.insert_or_assign(platform::foundation::nfc(all[i]), static_cast<std::int32_t>(i));
        }
        return ids;
    }();
    return map;
}

std::vector<std::int32_t> encode(std::string_view text, bool prependPad) {
    const auto& ids = dictionary();
    std::vector<std::int32_t> encoded;
    encoded.reserve(text.size() + (prependPad ? 1 : 0));
    if (prependPad) encoded.push_back(0);
    std::string key;
    platform::foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        // A single ASCII byte is its own normal form.
        key = character.size() == 1 ? std::string(character) : platform::foundation::nfc(character);
        // A character outside the table is dropped without an error, so the result can be the pad
        // alone.
        if (const auto found = ids.find(key); found != ids.end()) encoded.push_back(found->second);
    });
    return encoded;
}

}  // namespace sonavox::StyleTTS2TextCleaner
