#include "platform/Foundation/Graphemes.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

namespace platform::foundation {
namespace {

// Creating a break iterator loads rule data; each thread keeps one and rebinds it to new text.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU character break iterator: ") + u_errorName(status));
        return created;
    }();
    return *iterator;
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    if (text.empty()) return clusters;

    UErrorCode status = U_ZERO_ERROR;
    // Over UTF-8 text the iterator's boundaries are byte offsets into `text`.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> closer(utext, &utext_close);
    auto& iterator = characterIterator();
    iterator.setText(utext, status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU grapheme segmentation: ") + u_errorName(status));

    int32_t start = iterator.first();
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; start = end, end = iterator.next()) {
        clusters.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    }
    return clusters;
}

}  // namespace platform::foundation
