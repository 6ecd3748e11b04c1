/*
 * Spells integers out through one shared ICU formatter, built on the first call, and converts its
 * UTF-16 result to UTF-8.
 */
#include "platform/Foundation/SpellOut.hpp"

#include <unicode/locid.h>
#include <unicode/rbnf.h>

#include <memory>

namespace platform::foundation {
namespace {

// Made once; ICU's formatting calls on a const formatter may run from several threads.
const icu::RuleBasedNumberFormat* spellOutFormatter() {
    // Initialisation of a function-local static runs once even when threads race. A failed build
    // is kept as null, so later calls return nothing without trying again.
    static const std::unique_ptr<icu::RuleBasedNumberFormat> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) return std::unique_ptr<icu::RuleBasedNumberFormat>();
        made->setMaximumFractionDigits(0);
        made->setRoundingMode(icu::NumberFormat::kRoundDown);
        return made;
    }();
    return formatter.get();
}

}  // namespace

std::optional<std::string> englishSpellOut(std::int64_t value) {
    const auto* formatter = spellOutFormatter();
    if (!formatter) return std::nullopt;
    icu::UnicodeString words;
    icu::FieldPosition position;
    formatter->format(static_cast<int64_t>(value), words, position);
    // This `format` overload takes no status, so empty output is what counts as failure.
    if (words.isEmpty()) return std::nullopt;
    std::string utf8;
    words.toUTF8String(utf8);
    return utf8;
}

}  // namespace platform::foundation
