/*
 * Splits long running text into paragraphs at sentence ends and joins separately produced
 * sections. `apply` cuts the text at the breaks it already has and hands each piece to
 * `layOutParagraph`, which returns it unchanged unless it is long enough and has no line feed.
 * `joinSections` works on its own and reads the line feeds at the edges of each section to choose
 * the joint.
 */
#include "ParlantoCore/ParagraphLayout/ParagraphLayout.hpp"

#include "ParlantoCore/SeamWords/SeamWords.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/NaturalLanguage/NLTokenizer.hpp"

namespace parlanto::core {
namespace {

constexpr size_t minimumWords = 70;
constexpr size_t minimumSentences = 4;
constexpr size_t sentencesPerParagraph = 3;
constexpr size_t sentencesAfterBreak = 2;
constexpr std::string_view paragraphBreak = "\n\n";

// Searching goes on behind the inserted text, so a replacement that contains the target is not
// replaced again. The target must not be empty, or the loop would not end.
std::string replacingAll(std::string text, std::string_view target, std::string_view replacement) {
    for (size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size())) {
        text.replace(at, target.size(), replacement);
    }
    return text;
}

std::string layOutParagraph(std::string_view text, TextStyle style) {
    if (text.find('\n') != std::string_view::npos) return std::string(text);
    if (platform::foundation::splitAtWhitespace(text).size() < minimumWords) return std::string(text);

    using platform::naturallanguage::NLTokenizer;
    const auto sentences = NLTokenizer(NLTokenizer::Unit::sentence).tokens(text);
    if (sentences.size() < minimumSentences) return std::string(text);

    // Words a paragraph needs before it may end; chat gets shorter paragraphs.
    const size_t threshold = style == TextStyle::chat ? 35 : 55;
    std::string result;
    size_t words = 0;
    size_t sentenceCount = 0;
    for (size_t i = 0; i < sentences.size(); ++i) {
        const auto sentence = platform::foundation::trimmingWhitespaceAndNewlines(
            text.substr(sentences[i].location, sentences[i].length));
        if (!result.empty()) result += ' ';
        result += sentence;
        words += platform::foundation::splitAtWhitespace(sentence).size();
        sentenceCount += 1;
        // The last condition keeps at least two sentences for the next paragraph. Ten sentences of
        // ten words in chat style break after the fourth (40 words, as 30 is below 35) and after
        // the eighth, leaving two.
        if (sentenceCount >= sentencesPerParagraph && words >= threshold && i + sentencesAfterBreak < sentences.size()) {
            result += paragraphBreak;
            words = 0;
            sentenceCount = 0;
        }
    }
    // A segmenter that changed the text itself must not change what is delivered.
    if (platform::foundation::removingWhitespace(result) != platform::foundation::removingWhitespace(text))
        return std::string(text);
    // The loop puts a space before each further sentence, also right after a break; this removes
    // it there.
    return replacingAll(std::move(result), "\n\n ", paragraphBreak);
}

}  // namespace

std::string ParagraphLayout::apply(std::string_view text, TextStyle style) {
    if (style == TextStyle::original) return std::string(text);
    if (text.find(paragraphBreak) == std::string_view::npos) return layOutParagraph(text, style);

    std::string result;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(paragraphBreak, start);
        // Each piece is measured on its own, and the break is put back as it was. In "a\n\n\nb"
        // the second piece is "\nb", which stays unchanged because of its line feed.
        result += layOutParagraph(text.substr(start, end == std::string_view::npos ? end : end - start), style);
        if (end == std::string_view::npos) break;
        result += paragraphBreak;
        start = end + paragraphBreak.size();
    }
    return result;
}

std::string ParagraphLayout::joinSections(const std::vector<std::string>& sections) {
    std::string result;
    bool previousEndedWithLineFeed = false;
    for (const auto& section : sections) {
        const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(section);
        // A blank section also leaves `previousEndedWithLineFeed` as the section before it set it.
        if (trimmed.empty()) continue;
        if (!result.empty() && (previousEndedWithLineFeed || section.starts_with('\n'))) {
            result += paragraphBreak;
            result += trimmed;
        } else {
            appendWindowText(result, trimmed);
        }
        // Reads the untrimmed section, since trimming has removed the line feed: "A.\n" and "B."
        // become "A.\n\nB.".
        previousEndedWithLineFeed = section.ends_with('\n');
    }
    return result;
}

}  // namespace parlanto::core
