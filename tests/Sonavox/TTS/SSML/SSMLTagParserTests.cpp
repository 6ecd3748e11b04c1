/*
 * Checks how SSML markup becomes typed tags. Text goes in as UTF-8, and each recognised element
 * comes back as a variant of its attributes and content plus a range into the source. The tests
 * cut that range out of the same string again, so the offsets have to count UTF-8 bytes. Tags come
 * back with the latest start first, and markup outside the accepted forms gives no tag instead of
 * an error.
 */
#include "Sonavox/TTS/SSML/SSMLTagParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace sonavox {
namespace {

using Phoneme = SSMLParsedTag::Phoneme;
using Sub = SSMLParsedTag::Sub;
using SayAs = SSMLParsedTag::SayAs;

std::vector<SSMLParsedTag> parse(const std::string& text) {
    return SSMLTagParser::parse(platform::foundation::UTF16Text(text));
}

// Treats the range as half-open byte offsets, so length is upper minus lower. It must be given the
// same string that was parsed.
std::string covered(const std::string& text, const SSMLParsedTag& tag) {
    return text.substr(tag.range.lowerBound, tag.range.upperBound - tag.range.lowerBound);
}

TEST(SSMLTagParser, PhonemeAttributesAndTheirForms) {
    // A missing alphabet falls back to ipa, and element and attribute names match in either case.
    // A value opened with one kind of quote may close with the other, blanks around the equals
    // sign are allowed, and the entity &amp; stays undecoded in ph.
    const struct {
        std::string text;
        std::string alphabet;
        std::string ph;
        std::string content;
    } table[] = {
        {"<phoneme alphabet='ipa' ph='təˈmeɪtoʊ'>tomato</phoneme>", "ipa", "təˈmeɪtoʊ", "tomato"},
        {"<phoneme ph='x'>word</phoneme>", "ipa", "x", "word"},
        {"<phoneme alphabet='x-sampa' ph='t@'>to</phoneme>", "x-sampa", "t@", "to"},
        {"<PHONEME PH='x'>word</PHONEME>", "ipa", "x", "word"},
        {"<phoneme ph = \"a b'> spaced </phoneme>", "ipa", "a b", " spaced "},
        {"<phoneme ph=''>silent</phoneme>", "ipa", "", "silent"},
        {"<phoneme graph='g' ph='p'>w</phoneme>", "ipa", "p", "w"},
        {"<phoneme\tph='&amp;'></phoneme>", "ipa", "&amp;", ""},
    };
    for (const auto& row : table) {
        const auto tags = parse(row.text);
        // Must stop the test on a wrong count, because the next line indexes the first tag.
        ASSERT_EQ(tags.size(), 1U) << row.text;
        const auto& phoneme = std::get<Phoneme>(tags[0].type);
        EXPECT_EQ(phoneme.alphabet, row.alphabet) << row.text;
        EXPECT_EQ(phoneme.ph, row.ph) << row.text;
        EXPECT_EQ(phoneme.content, row.content) << row.text;
        EXPECT_EQ(covered(row.text, tags[0]), row.text);
    }
}

TEST(SSMLTagParser, UnrecognisedFormsStayUnparsed) {
    // Reasons for rejection differ by row: a required attribute is absent, no blank follows the
    // element name, the element closes itself or has no end tag, the element is not a known kind,
    // or its content holds another tag.
    for (const std::string text : {
             "<sub>WHO</sub>",
             "<sub title='x'>WHO</sub>",
             "<phoneme graph='x'>w</phoneme>",
             "<phonemeph='x'>w</phoneme>",
             "<phoneme ph='x'/>",
             "<phoneme ph='x'>w",
             "<prosody rate='slow'>w</prosody>",
             "<say-as format='dmy'>1/2</say-as>",
             "<sub alias='x'>a<b>c</b></sub>",
             "plain text",
         }) {
        EXPECT_TRUE(parse(text).empty()) << text;
    }
}

TEST(SSMLTagParser, SayAsAndSubElements) {
    auto tags = parse("<say-as interpret-as='date' format='dmy'>1/2/2024</say-as>");
    ASSERT_EQ(tags.size(), 1U);
    const auto& date = std::get<SayAs>(tags[0].type);
    EXPECT_EQ(date.interpretAs, "date");
    EXPECT_EQ(date.format, "dmy");
    EXPECT_EQ(date.content, "1/2/2024");

    tags = parse("<say-as interpret-as=\"digits\">12</say-as>");
    ASSERT_EQ(tags.size(), 1U);
    // An absent format is nullopt, not an empty string.
    EXPECT_EQ(std::get<SayAs>(tags[0].type).format, std::nullopt);

    // Content may not hold markup, so the outer sub fails to match while the say-as inside it
    // still does.
    const std::string nested = "<sub alias='x'><say-as interpret-as='digits'>12</say-as></sub>";
    tags = parse(nested);
    ASSERT_EQ(tags.size(), 1U) << "only the inner element";
    EXPECT_EQ(covered(nested, tags[0]), "<say-as interpret-as='digits'>12</say-as>");
}

// With the latest start first, a caller can replace ranges in the returned order and the offsets
// still to be used stay valid.
TEST(SSMLTagParser, LatestStartFirstWithByteRanges) {
    const std::string text = "<sub alias='WHO'>W.H.O.</sub> — é <say-as interpret-as='digits'>1</say-as> "
                             "<phoneme ph='p'>w</phoneme>";
    const auto tags = parse(text);
    ASSERT_EQ(tags.size(), 3U);
    EXPECT_TRUE(std::holds_alternative<Phoneme>(tags[0].type));
    EXPECT_TRUE(std::holds_alternative<SayAs>(tags[1].type));
    EXPECT_TRUE(std::holds_alternative<Sub>(tags[2].type));
    // The dash and the accented letter earlier in the text take more than one byte each, so
    // offsets counted in characters would cut this slice too early.
    EXPECT_EQ(covered(text, tags[0]), "<phoneme ph='p'>w</phoneme>");
    EXPECT_EQ(covered(text, tags[1]), "<say-as interpret-as='digits'>1</say-as>");
    EXPECT_EQ(tags[2].range.lowerBound, 0U);
    EXPECT_EQ(std::get<Sub>(tags[2].type).alias, "WHO");

    const std::string astral = "😀<sub alias='a'>b</sub>";
    const auto after = parse(astral);
    ASSERT_EQ(after.size(), 1U);
    // The emoji is four bytes in UTF-8 but two units in UTF-16, so 4 shows that offsets are in
    // bytes even though the parser is handed UTF-16 text.
    EXPECT_EQ(after[0].range.lowerBound, 4U);
    EXPECT_EQ(after[0].range.upperBound, astral.size());
}

}  // namespace
}  // namespace sonavox
