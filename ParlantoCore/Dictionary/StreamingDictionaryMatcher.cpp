/*
 * Applies the dictionary to a growing text without deciding too early at its end. Each call adds
 * to the pending text, finds how much of it can no longer change its meaning, and releases that
 * part through the matcher. Two limits set the cut: the last word may still be growing, and the
 * tail may be the beginning of a phrase; the earlier of the two wins. The final call releases the
 * rest, so it must come last or the held tail is missing from the output.
 */
#include "ParlantoCore/Dictionary/StreamingDictionaryMatcher.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UTF16Text.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::UTF16Text;

// Composing first makes both spellings of an accented letter compare equal. Phrases and pending
// text must both pass through here.
std::string comparable(std::string_view text) { return platform::foundation::lowercased(platform::foundation::nfc(text)); }

// The scalar that ends just before the UTF-16 offset `end` (which is after the first unit).
char32_t scalarBefore(const std::u16string& units, std::size_t end) {
    const char16_t last = units[end - 1];
    if (U16_IS_TRAIL(last) && end >= 2 && U16_IS_LEAD(units[end - 2])) {
        return static_cast<char32_t>(U16_GET_SUPPLEMENTARY(units[end - 2], last));
    }
    return last;
}

// Broader than an inner capital within a word: `New York` and `USA` also count.
bool hasUppercaseAfterFirstCharacter(const std::string& phrase) {
    const auto characters = platform::foundation::graphemeClusters(phrase);
    for (std::size_t index = 1; index < characters.size(); ++index) {
        const auto scalars = platform::foundation::unicodeScalars(characters[index]);
        if (!scalars.empty() && u_hasBinaryProperty(static_cast<UChar32>(scalars.front()), UCHAR_UPPERCASE)) return true;
    }
    return false;
}

}  // namespace

StreamingDictionaryMatcher::StreamingDictionaryMatcher(const std::vector<DictionaryEntry>& entries) : matcher_(entries) {
    std::size_t longest = 1;
    for (const auto& entry : matcher_.entries()) {
        longest = std::max(longest, platform::foundation::utf16Length(entry.phrase));
        phrases_.push_back(comparable(entry.phrase));
        if (entry.replacement || hasUppercaseAfterFirstCharacter(entry.phrase)) spelledPhrases_.insert(phrases_.back());
    }
    // prefixCut searches this list by bisection, so it must be sorted.
    std::sort(phrases_.begin(), phrases_.end());
    retention_ = longest + 1;
}

std::string StreamingDictionaryMatcher::process(const std::string& text, bool final) {
    pending_ += text;
    if (final || matcher_.entries().empty()) {
        // Clearing after the move gives a defined empty state, so nothing is released twice.
        std::string released = std::move(pending_);
        pending_.clear();
        return final ? matcher_.replace(released) : released;
    }
    const UTF16Text pending(pending_);
    const std::size_t cut = prefixCut(pending, lastWordCut(pending));
    if (cut < 1) return {};
    // The cut is in UTF-16 units and has to be converted before it can split the UTF-8 string.
    std::string released = pending.utf8().substr(0, pending.utf8Offset(cut));
    pending_ = pending.utf8().substr(pending.utf8Offset(cut));
    return matcher_.replace(released);
}

// The start of the last word when it may still grow into an address, path or file name, or when it
// is a spelled phrase followed by a full stop; otherwise the end of the text.
std::size_t StreamingDictionaryMatcher::lastWordCut(const UTF16Text& pending) const {
    const auto& units = pending.units();
    std::size_t start = units.size();
    while (start > 0) {
        const char32_t scalar = scalarBefore(units, start);
        if (u_isUWhiteSpace(static_cast<UChar32>(scalar))) break;
        start -= scalar > 0xFFFF ? 2 : 1;
    }
    if (start == units.size()) return units.size();
    const std::string word = pending.substring({start, units.size() - start});
    const auto fullStop = word.find('.');
    // In `see main.sw` the word has text after its full stop, so the cut is 4. In `done.` the full
    // stop comes last and the word is released.
    const bool growing = word.find_first_of("@/\\:") != std::string::npos ||
                         (fullStop != std::string::npos && fullStop + 1 < word.size());
    // `iphone.` may go on as `iphone.json`, a file name in which the spelling must not be fixed.
    const bool spelledBeforeFullStop =
        word.ends_with('.') && spelledPhrases_.contains(comparable(std::string_view(word).substr(0, word.size() - 1)));
    return growing || spelledBeforeFullStop ? start : units.size();
}

// The first word start among the last `retention` units from which the rest of the text begins
// some phrase, if it is before `cut`.
std::size_t StreamingDictionaryMatcher::prefixCut(const UTF16Text& pending, std::size_t cut) const {
    const auto& units = pending.units();
    const std::size_t length = units.size();
    for (std::size_t position = length > retention_ ? length - retention_ : 0; position < length; ++position) {
        if (U16_IS_TRAIL(units[position]) && position > 0 && U16_IS_LEAD(units[position - 1])) continue;
        if (position > 0) {
            const auto before = static_cast<UChar32>(scalarBefore(units, position));
            if (before == U'_' || (U_GET_GC_MASK(before) & (U_GC_L_MASK | U_GC_N_MASK))) continue;
        }
        const auto rest = comparable(pending.substring({position, length - position}));
        // Phrases that begin with `rest` sort directly from it on, so testing the first one not
        // below it is enough. A complete phrase at the end is held too, since its word may still
        // go on.
        const auto candidate = std::lower_bound(phrases_.begin(), phrases_.end(), rest);
        if (candidate != phrases_.end() && candidate->starts_with(rest)) return std::min(cut, position);
    }
    return cut;
}

}  // namespace parlanto::core
