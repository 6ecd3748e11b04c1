/*
 * Wraps ICU's normalisers for UTF-8 text: input is converted to UTF-16, normalised and converted
 * back, and ICU failures while normalising surface as std::runtime_error. NFC has shortcuts that
 * return text already in that form without converting it. Comparison builds on the same NFC step,
 * and the prefix test applies that comparison to one grapheme cluster at a time.
 */
#include "platform/Foundation/Normalization.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <stdexcept>

#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace platform::foundation {
namespace {

const icu::Normalizer2& checked(const icu::Normalizer2* normalizer, UErrorCode status, const char* name) {
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU ") + name + " normalizer: " + u_errorName(status));
    return *normalizer;
}

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    return checked(icu::Normalizer2::getNFCInstance(status), status, "NFC");
}

std::string normalized(const icu::Normalizer2& normalizer, const icu::UnicodeString& source, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    const auto result = normalizer.normalize(source, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU ") + name + " normalization: " + u_errorName(status));
    std::string utf8;
    result.toUTF8String(utf8);
    return utf8;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::UnicodeString nfcUnicode(std::string_view text) {
    const auto& normalizer = nfcNormalizer();
    const auto source = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) return source;
    // ICU functions do nothing when handed a failed status, so it is reset before normalising, in
    // case the check above failed.
    status = U_ZERO_ERROR;
    auto normalized = normalizer.normalize(source, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFC normalization: ") + u_errorName(status));
    return normalized;
}

}  // namespace

std::string nfc(std::string_view text) {
    // ASCII text is in every normal form; word lists are mostly ASCII.
    if (std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; })) {
        return std::string(text);
    }
    // Only valid UTF-8 may be returned as it stands. Other input takes the longer way below, where
    // the conversion replaces broken sequences with U+FFFD.
    if (isValidUTF8(text)) {
        UErrorCode status = U_ZERO_ERROR;
        const bool normalized = nfcNormalizer().isNormalizedUTF8(
            icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
        if (U_SUCCESS(status) && normalized) return std::string(text);
    }
    std::string result;
    nfcUnicode(text).toUTF8String(result);
    return result;
}

std::string nfd(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalized(checked(icu::Normalizer2::getNFDInstance(status), status, "NFD"), unicode(text), "NFD");
}

std::string nfkc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalized(checked(icu::Normalizer2::getNFKCInstance(status), status, "NFKC"), unicode(text), "NFKC");
}

std::string nfkd(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalized(checked(icu::Normalizer2::getNFKDInstance(status), status, "NFKD"), unicode(text), "NFKD");
}

// Decomposition splits "é" into "e" and U+0301, and the mark is then dropped. Letters without a
// canonical decomposition, such as "ø", stay as they are. The final composition rejoins what was
// split but not removed, such as Hangul syllables.
std::string foldingDiacritics(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto& decomposer = checked(icu::Normalizer2::getNFDInstance(status), status, "NFD");
    status = U_ZERO_ERROR;
    auto decomposed = decomposer.normalize(unicode(text), status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFD normalization: ") + u_errorName(status));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 scalar = decomposed.char32At(i);
        if (u_charType(scalar) != U_NON_SPACING_MARK) kept.append(scalar);
        // Scalars beyond U+FFFF take two UTF-16 units, so the index moves by the scalar's own
        // length and never lands inside a surrogate pair.
        i += U16_LENGTH(scalar);
    }
    return normalized(nfcNormalizer(), kept, "NFC");
}

// Identical bytes need no normalising. Broken sequences are compared after replacement, so two
// different invalid bytes count as equal.
bool isCanonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfcUnicode(a) == nfcUnicode(b);
}

// Comparing whole clusters means that "e" is not a prefix of "é", even when the latter is written
// as "e" followed by U+0301.
bool hasPrefix(std::string_view text, std::string_view prefix) {
    const auto characters = graphemeClusters(text);
    const auto prefixCharacters = graphemeClusters(prefix);
    // This check also keeps the index below within `characters`.
    if (prefixCharacters.size() > characters.size()) return false;
    for (size_t i = 0; i < prefixCharacters.size(); ++i) {
        if (!isCanonicallyEquivalent(characters[i], prefixCharacters[i])) return false;
    }
    return true;
}

}  // namespace platform::foundation
