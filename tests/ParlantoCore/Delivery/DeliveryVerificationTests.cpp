/*
 * Checks the functions that decide whether inserted text has arrived in a field. One computes the
 * value expected from a baseline, a selection in UTF-16 units and an insertion; another judges an
 * observed value and caret against that; a third normalises text so that harmless differences in
 * line ends, spaces and composition do not count. Each test walks its inputs through one of them,
 * so a change to the normalisation can also move results in the confirmation table.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/Delivery/DeliveryVerification.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::NSRange;
namespace V = DeliveryVerification;

TEST(DeliveryVerification, ExpectedValueReplacesTheSelectionInUTF16Units) {
    struct Case {
        std::string baseline;
        NSRange selection;
        std::string insertion;
        std::optional<std::string> expected;
    };
    // A selection may end exactly at the length of the text, so {3, 0} appends to "abc". {2, 2}
    // would end at unit 4 and {4, 0} starts there, and both give nullopt instead of a shortened
    // range.
    const Case cases[] = {
        {"abc", {1, 1}, "xy", "axyc"},
        {"abc", {3, 0}, "xy", "abcxy"},
        {"abc", {0, 3}, "", ""},
        {"abc", {2, 2}, "x", std::nullopt},
        {"abc", {4, 0}, "x", std::nullopt},
        {"abc", {NSRange::notFound, 0}, "x", std::nullopt},
        // The emoji takes two UTF-16 units.
        {"a😀ü", {1, 2}, "ß", "aßü"},
        {"a😀ü", {3, 1}, "ö", "a😀ö"},
    };
    for (const auto& c : cases) {
        // Comparing optionals keeps a refused selection (nullopt) apart from a valid empty result,
        // as when {0, 3} of "abc" is replaced by nothing.
        EXPECT_EQ(V::expectedValue(c.baseline, c.selection, c.insertion), c.expected)
            << c.baseline << " " << c.selection.location << "," << c.selection.length;
    }
}

TEST(DeliveryVerification, ConfirmedAcceptsTheInsertionAsFieldsShowIt) {
    struct Case {
        const char* name;
        std::string baseline;
        NSRange selection;
        std::string insertion;
        // Without an observed value nothing is confirmed, even if the caret stands right after the
        // insertion; without a caret, matching text is still enough unless it is a line break
        // alone.
        std::optional<std::string> observed;
        std::optional<NSRange> caret;
        bool confirmed;
    };
    const Case cases[] = {
        {"exact text, caret after it", "Hallo ", {6, 0}, "Welt", "Hallo Welt", NSRange{10, 0}, true},
        {"exact text, caret elsewhere", "Hallo ", {6, 0}, "Welt", "Hallo Welt", NSRange{0, 0}, true},
        {"carriage returns and line feeds", "", {0, 0}, "a\nb", "a\r\nb", std::nullopt, true},
        {"trailing line break added", "x", {1, 0}, " Grüße", "x Grüße\n", NSRange{9, 0}, true},
        {"no-break space", "", {0, 0}, "a b", "a\u00A0b", std::nullopt, true},
        {"decomposed umlaut", "", {0, 0}, "Käse", "Ka\u0308se", std::nullopt, true},
        {"text missing", "", {0, 0}, "Welt", std::nullopt, NSRange{4, 0}, false},
        {"other text", "", {0, 0}, "Welt", "Wel", NSRange{3, 0}, false},
        {"selection outside the text", "ab", {3, 0}, "x", "abx", NSRange{4, 0}, false},
        // A line break alone vanishes under normalisation: only a changed field with the caret
        // exactly after the insertion confirms it.
        {"line break arrived as line separator", "abc", {3, 0}, "\n", "abc\u2028", NSRange{4, 0}, true},
        {"line break, caret not after it", "abc", {3, 0}, "\n", "abc\u2028", NSRange{3, 0}, false},
        {"paste did nothing, caret at the end", "abc", {3, 0}, "\n", "abc", NSRange{3, 0}, false},
        {"paste did nothing, no caret", "abc", {3, 0}, "\n", "abc", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(V::confirmed(c.baseline, c.selection, c.insertion, c.observed, c.caret), c.confirmed) << c.name;
    }
}

TEST(DeliveryVerification, NormalizedUnifiesLineEndsSpacesAndComposition) {
    // Line breaks at the end are dropped after unification, so "\r\r\n" becomes empty, but a final
    // space stops that and keeps the break before it.
    EXPECT_EQ(V::normalized("a\r\nb\rc\u2028d\u2029e\u00A0f\n\n"), "a\nb\nc\nd\ne f");
    EXPECT_EQ(V::normalized("\r\r\n"), "");
    EXPECT_EQ(V::normalized("Gru\u0308\u00DFe\n "), "Grüße\n ");
}

}  // namespace
}  // namespace parlanto::core
