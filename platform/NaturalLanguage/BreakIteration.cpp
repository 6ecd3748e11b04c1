/*
 * Cuts UTF-8 text into sentence or word ranges with ICU's break iterators. Both public functions
 * run the same loop and differ in the kind of iterator and in a filter that decides which segments
 * to keep. Iterators are cached per thread, so threads share none and need no lock.
 */
#include "platform/NaturalLanguage/BreakIteration.hpp"

#include <unicode/brkiter.h>
#include <unicode/rbbi.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace platform::naturallanguage {
namespace {

// Without ICU's abbreviation suppressions: its German list keeps "Drei vier. Fünf sechs." together.
icu::Locale localeOf(NLLanguage language) { return icu::Locale(language == NLLanguage::german ? "de" : "en"); }

// Creating an iterator loads rule data; each thread keeps one per kind and language.
icu::BreakIterator& iterator(bool sentences, NLLanguage language) {
    thread_local std::unique_ptr<icu::BreakIterator> cache[2][2];
    // The flags serve as indexes: German words use cache[0][0], English sentences cache[1][1].
    auto& slot = cache[sentences][language == NLLanguage::english];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(sentences ? icu::BreakIterator::createSentenceInstance(localeOf(language), status)
                             : icu::BreakIterator::createWordInstance(localeOf(language), status));
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU break iterator: ") + u_errorName(status));
    }
    return *slot;
}

template <typename Keep>
std::vector<TextRange> segments(std::string_view text, bool sentences, NLLanguage language, Keep keep) {
    std::vector<TextRange> ranges;
    if (text.empty()) return ranges;
    UErrorCode status = U_ZERO_ERROR;
    // Opened directly over the UTF-8 bytes, so ICU's positions are byte offsets and need no
    // conversion: "für" has length 4. The deleter closes it on every way out, exceptions included.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    auto& breaks = iterator(sentences, language);
    // The cached iterator still holds the text and position of its previous use, so the new text
    // must be set before first().
    breaks.setText(utext.get(), status);
    // One check covers both calls, because ICU functions do nothing when handed a failed status.
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU segmentation: ") + u_errorName(status));
    int32_t start = breaks.first();
    // Each segment starts where the last one ended. "Hallo, Welt" gives the word segments 0-5,
    // 5-6, 6-7 and 7-11; the word filter keeps the first and last, as {0, 5} and {7, 4}.
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next()) {
        if (keep(breaks)) ranges.push_back({static_cast<size_t>(start), static_cast<size_t>(end - start)});
    }
    return ranges;
}

}  // namespace

std::vector<TextRange> sentenceRanges(std::string_view text, NLLanguage language) {
    // Everything is kept, so the ranges cover the text without gaps.
    return segments(text, true, language, [](icu::BreakIterator&) { return true; });
}

std::vector<TextRange> wordRanges(std::string_view text, NLLanguage language) {
    return segments(text, false, language, [](icu::BreakIterator& breaks) {
        // The rule status describes the segment that ends at the current boundary. Spaces and
        // punctuation have values below UBRK_WORD_NUMBER; numbers, letters, kana and ideographs
        // lie in the accepted range.
        const int32_t status = breaks.getRuleStatus();
        return status >= UBRK_WORD_NUMBER && status < UBRK_WORD_IDEO_LIMIT;
    });
}

}  // namespace platform::naturallanguage
