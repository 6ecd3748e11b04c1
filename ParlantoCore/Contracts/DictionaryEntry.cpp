/*
 * Checks dictionary phrases and replacements, scalar by scalar, for characters that are not text,
 * and converts entries to and from JSON. The two jobs are separate: decoding does not run
 * holdsOnlyText, so code that relies on its answer has to call it on the decoded entry.
 */
#include "ParlantoCore/Contracts/DictionaryEntry.hpp"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

bool isPictograph(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EXTENDED_PICTOGRAPHIC);
}

// What may stand between a pictograph and a joiner: a skin tone, a variation selector, a mark.
bool modifiesPictograph(char32_t scalar) {
    const auto character = static_cast<UChar32>(scalar);
    return u_hasBinaryProperty(character, UCHAR_EMOJI_MODIFIER) ||
           (U_GET_GC_MASK(character) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

}  // namespace

bool isDictionaryText(std::string_view text) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    for (size_t index = 0; index < scalars.size(); ++index) {
        const char32_t scalar = scalars[index];
        // The joiner is judged before the general test because its answer depends on its
        // neighbours. For woman, skin tone, joiner, laptop the joiner is at index 2: `before`
        // steps back over the tone to 1, scalars 0 and 3 are pictographs, and the loop goes on. A
        // joiner at the start, at the end or between letters rejects the whole text.
        if (scalar == U'\u200D') {
            size_t before = index;
            while (before > 0 && modifiesPictograph(scalars[before - 1])) --before;
            const bool joinsPictographs =
                before > 0 && isPictograph(scalars[before - 1]) && index + 1 < scalars.size() &&
                isPictograph(scalars[index + 1]);
            if (joinsPictographs) continue;
            return false;
        }
        if (platform::foundation::isControl(scalar) || platform::foundation::isNewline(scalar)) return false;
    }
    // Empty text gets here as well and counts as text.
    return true;
}

bool DictionaryEntry::holdsOnlyText() const {
    return isDictionaryText(phrase) && (!replacement || isDictionaryText(*replacement));
}

void to_json(nlohmann::json& json, const DictionaryEntry& entry) {
    json = {{"id", entry.id}, {"phrase", entry.phrase}, {"manuallyModified", entry.manuallyModified}};
    // Absent optionals are left out of the object rather than written as null.
    if (entry.replacement) json["replacement"] = *entry.replacement;
    if (entry.sourceID) json["sourceID"] = *entry.sourceID;
    if (entry.sourceFingerprint) json["sourceFingerprint"] = *entry.sourceFingerprint;
}

void from_json(const nlohmann::json& json, DictionaryEntry& entry) {
    using namespace platform::foundation::JSONDecoding;
    // Decoded into a local first, so a missing required field throws and leaves the caller's entry
    // untouched.
    DictionaryEntry decoded;
    decoded.id = decodeEntry(json, "id", decodeString);
    decoded.phrase = decodeEntry(json, "phrase", decodeString);
    decoded.replacement = decodeOptionalEntry(json, "replacement", decodeString);
    decoded.sourceID = decodeOptionalEntry(json, "sourceID", decodeString);
    decoded.sourceFingerprint = decodeOptionalEntry(json, "sourceFingerprint", decodeString);
    decoded.manuallyModified = decodeEntry(json, "manuallyModified", decodeBool);
    entry = std::move(decoded);
}

}  // namespace parlanto::core
