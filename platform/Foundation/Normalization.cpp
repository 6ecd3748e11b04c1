#include "platform/Foundation/Normalization.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "platform/Foundation/Graphemes.hpp"

namespace platform::foundation {
namespace {

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFC normalizer: ") + u_errorName(status));
    return *normalizer;
}

icu::UnicodeString nfcUnicode(std::string_view text) {
    const auto& normalizer = nfcNormalizer();
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) return source;
    status = U_ZERO_ERROR;
    auto normalized = normalizer.normalize(source, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFC normalization: ") + u_errorName(status));
    return normalized;
}

}  // namespace

std::string nfc(std::string_view text) {
    std::string result;
    nfcUnicode(text).toUTF8String(result);
    return result;
}

bool isCanonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfcUnicode(a) == nfcUnicode(b);
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    const auto characters = graphemeClusters(text);
    const auto prefixCharacters = graphemeClusters(prefix);
    if (prefixCharacters.size() > characters.size()) return false;
    for (size_t i = 0; i < prefixCharacters.size(); ++i) {
        if (!isCanonicallyEquivalent(characters[i], prefixCharacters[i])) return false;
    }
    return true;
}

}  // namespace platform::foundation
