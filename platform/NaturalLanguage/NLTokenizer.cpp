/*
 * Chooses sentence or word segmentation by the unit fixed at construction, and passes on the
 * language, which can be changed between calls.
 */
#include "platform/NaturalLanguage/NLTokenizer.hpp"

#include "platform/NaturalLanguage/BreakIteration.hpp"

namespace platform::naturallanguage {

NLTokenizer::NLTokenizer(Unit unit) : unit_(unit) {}

void NLTokenizer::setLanguage(NLLanguage language) { language_ = language; }

std::vector<TextRange> NLTokenizer::tokens(std::string_view text) const {
    return unit_ == Unit::sentence ? sentenceRanges(text, language_) : wordRanges(text, language_);
}

}  // namespace platform::naturallanguage
