/*
 * Parses two binary dictionaries, one from single characters and one from phrases to their pinyin,
 * and records how long the longest phrase is. `load` reads and parses the singles file, then the
 * phrases file, and passes both maps to the constructor. The parsers walk their data with a
 * `Cursor`, testing the bytes left before reading, and throw a `LoadError` naming the part where a
 * record breaks off or is not valid UTF-8. The maps are built complete before an object exists, so
 * a failed load leaves no partial dictionary.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinDict.hpp"

#include <algorithm>

#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;
using LoadError = MandarinPinyinDict::LoadError;

// Reads a file's records; every check compares against the bytes left, so no sum can wrap.
class Cursor {
public:
    explicit Cursor(std::string_view data) : data_(data) {}

    bool atEnd() const { return offset_ >= data_.size(); }
    std::size_t remaining() const { return data_.size() - offset_; }

    // Does no bounds check of its own: the caller must have tested `remaining`. Bytes pass through
    // unsigned char so that values from 0x80 up are not sign-extended; 0x34 then 0x12 with width 2
    // gives 0x1234.
    std::uint32_t littleEndian(std::size_t width) {
        std::uint32_t value = 0;
        for (std::size_t index = 0; index < width; ++index) {
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data_[offset_ + index])) << (8 * index);
        }
        offset_ += width;
        return value;
    }

    // The view points into the caller's data and is valid only as long as that data lives.
    std::string_view bytes(std::size_t count) {
        const auto view = data_.substr(offset_, count);
        offset_ += count;
        return view;
    }

    // Count-prefixed texts, each with a one-byte length; `part` names them in errors.
    std::vector<std::string> texts(const std::string& part) {
        // The count byte is read untested, so both parsers include it in their own size check
        // before calling.
        const auto count = littleEndian(1);
        std::vector<std::string> result;
        result.reserve(count);
        for (std::uint32_t index = 0; index < count; ++index) {
            if (remaining() < 1) throw LoadError::truncated(part);
            const auto length = littleEndian(1);
            if (remaining() < length) throw LoadError::truncated(part + " payload");
            const auto text = bytes(length);
            if (!foundation::isValidUTF8(text)) throw LoadError::truncated(part + " utf8");
            result.emplace_back(text);
        }
        return result;
    }

private:
    std::string_view data_;
    std::size_t offset_ = 0;
};

}  // namespace

// The base class is initialised before `part_`, so the message is built from `part` before it is
// moved away.
MandarinPinyinDict::LoadError::LoadError(std::string part)
    : std::runtime_error("Mandarin G2P dict " + part + " is truncated"), part_(std::move(part)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(const std::string& part) {
    return LoadError(part);
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::string_view data) {
    Singles singles;
    Cursor cursor(data);
    while (!cursor.atEnd()) {
        // The smallest record is a four-byte code point and a count byte of zero.
        if (cursor.remaining() < 5) throw LoadError::truncated("singles");
        const auto codePoint = cursor.littleEndian(4);
        // A repeated code point replaces the earlier readings instead of adding to them.
        singles[codePoint] = cursor.texts("singles pinyin");
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::string_view data) {
    Phrases phrases;
    // A record of two characters and their syllables takes some 24 bytes.
    phrases.reserve(data.size() / 24);
    Cursor cursor(data);
    while (!cursor.atEnd()) {
        // Two bytes of key length and one count byte are the least a record can hold; the next
        // check covers the key itself and, with its + 1, the count byte after it.
        if (cursor.remaining() < 3) throw LoadError::truncated("phrases");
        const auto keyLength = cursor.littleEndian(2);
        if (cursor.remaining() < std::size_t{keyLength} + 1) throw LoadError::truncated("phrases payload");
        const auto key = cursor.bytes(keyLength);
        if (!foundation::isValidUTF8(key)) throw LoadError::truncated("phrases utf8");
        // Keys are stored in composed form (NFC), so a lookup has to use composed text too. Keys
        // that become equal this way share one entry, and the last record wins.
        phrases[foundation::nfc(key)] = cursor.texts("phrases pinyin");
    }
    return phrases;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path& singlesURL,
                                            const std::filesystem::path& phrasesURL) {
    auto singles = parseSingles(foundation::readData(singlesURL));
    auto phrases = parsePhrases(foundation::readData(phrasesURL));
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles)
    : phrases_(std::move(phrases)), singles_(std::move(singles)), maxPhraseCharCount_(1) {
    // Loops over the member, as the parameter has been moved from. The maximum starts at 1, so it
    // holds that value even without phrases.
    for (const auto& [key, syllables] : phrases_) {
        // A key has no more characters than scalars: most keys need no grapheme count.
        const auto scalars = std::count_if(key.begin(), key.end(), [](char byte) { return (byte & 0xC0) != 0x80; });
        // Counting the bytes that are not UTF-8 continuation bytes gives the scalars: a key of two
        // common ideographs has six bytes and two scalars, and is skipped once the maximum is 2.
        if (scalars <= maxPhraseCharCount_) continue;
        // More scalars need not mean more characters, since combining marks join their base, so
        // the exact count decides.
        maxPhraseCharCount_ = std::max(maxPhraseCharCount_, static_cast<int>(foundation::graphemeCount(key)));
    }
}

}  // namespace sonavox
