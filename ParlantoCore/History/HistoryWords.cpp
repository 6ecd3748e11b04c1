#include "ParlantoCore/History/HistoryWords.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/Foundation/RegularExpression.hpp"

namespace parlanto::core {

std::int64_t HistoryWords::count(std::string_view text) {
    static const platform::foundation::RegularExpression expression("[\\p{L}\\p{N}]+(?:['’\\-][\\p{L}\\p{N}]+)*");
    return static_cast<std::int64_t>(expression.matches(text).size());
}

std::string HistoryWords::searchKey(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    folded.toLower(icu::Locale("de", "DE"));
    icu::UnicodeString decomposed = nfd->normalize(folded, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 scalar = decomposed.char32At(i);
        if (u_charType(scalar) != U_NON_SPACING_MARK) bare.append(scalar);
        i += U16_LENGTH(scalar);
    }
    std::string result;
    nfc->normalize(bare, status).toUTF8String(result);
    return result;
}

}  // namespace parlanto::core
