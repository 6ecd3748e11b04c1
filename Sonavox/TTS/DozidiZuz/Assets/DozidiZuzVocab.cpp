/*
 * Reads a JSON vocabulary into a symbol-to-id map and turns phoneme strings into the framed id
 * sequences the first stage takes. Loading rejects a file that is missing, is not an object or
 * holds an id outside 32 bits, and stores the names in NFC. Encoding then looks up the string's
 * scalars in that map without changing it.
 */
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzVocab.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {

DozidiZuzVocab DozidiZuzVocab::load(const std::filesystem::path& url) {
    std::error_code ignored;
    // The error code overload does not throw, so a path that cannot be checked is also reported as
    // `vocabMissing`.
    if (!std::filesystem::exists(url, ignored)) throw DozidiZuzError::vocabMissing(url);
    const auto document = nlohmann::json::parse(platform::foundation::readData(url));
    // Only objects and arrays are documents; a bare value is no vocabulary either.
    if (!document.is_object()) throw DozidiZuzError::vocabParseFailed(url, "expected top-level JSON object");
    DozidiZuzVocab vocab;
    vocab.map.reserve(document.size());
    for (const auto& [name, value] : document.items()) {
        if (name.empty() || platform::foundation::graphemeCount(name) != 1) continue;
        if (!value.is_number_integer()) continue;
        // The parser keeps non-negative integers as unsigned. Comparing them as 64-bit unsigned
        // stops a huge id from wrapping to a negative one that would pass: 2147483647 fits,
        // 2147483648 is rejected.
        const bool fits = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                              : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                    value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
        if (!fits) {
            throw DozidiZuzError::vocabParseFailed(url, "id " + value.dump() + " of '" + name +
                                                            "' does not fit in 32 bits");
        }
        // Names with the same composed form share one entry, and the one visited last wins.
        vocab.map[platform::foundation::nfc(name)] = static_cast<std::int32_t>(value.get<std::int64_t>());
    }
    return vocab;
}

int DozidiZuzVocab::phonemeLength(std::string_view phonemes) {
    return static_cast<int>(platform::foundation::unicodeScalars(phonemes).size());
}

std::vector<std::int32_t> DozidiZuzVocab::encode(std::string_view phonemes) const {
    const auto scalars = platform::foundation::unicodeScalars(phonemes);
    const auto count = static_cast<int>(scalars.size());
    // The limit is tested before the lookup, so scalars that are later dropped count too. 510
    // scalars pass and give at most 512 ids; an empty string gives just the two boundary ids.
    if (count > DozidiZuzConstants::maxPhonemeLength) throw DozidiZuzError::phonemeSequenceTooLong(count);
    std::vector<std::int32_t> ids;
    ids.reserve(scalars.size() + 2);
    ids.push_back(DozidiZuzConstants::bosTokenId);
    std::string symbol;
    for (const char32_t scalar : scalars) {
        symbol = platform::foundation::utf8(std::u32string_view(&scalar, 1));
        auto found = map.find(symbol);
        // Keys are in NFC: a scalar whose composed form is another one (U+212B) finds it there.
        if (found == map.end() && scalar >= 0x80) found = map.find(platform::foundation::nfc(symbol));
        if (found != map.end()) ids.push_back(found->second);
    }
    ids.push_back(DozidiZuzConstants::eosTokenId);
    return ids;
}

}  // namespace sonavox
