/*
 * Checks which stretches of a text count as links, where they lie, and how a public suffix list
 * settles whether a dotted word is a domain. The first two tests ask the shared detector, which
 * depends on the list installed on the machine. The last one builds its own detector from a small
 * list in a temporary directory, so its results hold on any machine.
 */
#include "platform/Foundation/LinkDetector.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace platform::foundation {
namespace {

// An absent shared detector fails the test and gives an empty result, so the table loop goes on
// instead of reading an empty optional.
std::vector<std::string> links(const std::string& text) {
    const auto& detector = LinkDetector::shared();
    EXPECT_TRUE(detector.has_value()) << "the public suffix list is installed";
    if (!detector) return {};
    // Ranges count UTF-16 units, so they are cut from this same object and not from the UTF-8
    // string.
    const UTF16Text subject(text);
    std::vector<std::string> found;
    for (const auto& range : detector->linkRanges(subject)) found.push_back(subject.substring(range));
    return found;
}

TEST(LinkDetector, FindsLinksAndLeavesWordsWithFullStopsAlone) {
    using Links = std::vector<std::string>;
    const std::pair<std::string, Links> cases[] = {
        {"Schau auf example.de nach.", {"example.de"}},
        {"hallo.wie geht es", {}},
        {"Siehe https://example.com/a?b=c, dann www.heise.de.", {"https://example.com/a?b=c", "www.heise.de"}},
        {"Mail an anna.muster@firma.ch oder mailto:x@y.org!", {"anna.muster@firma.ch", "mailto:x@y.org"}},
        {"Die Datei bericht.pdf und notes.txt", {}},
        {"(siehe docs.python.org/3/library)", {"docs.python.org/3/library"}},
        {"Version 1.5.2 und z.B. usw.", {}},
        {"Shop.Example.COM ist groß", {"Shop.Example.COM"}},
        {"münchen.de und localhost:8080", {"münchen.de"}},
        {"https://de.wikipedia.org/wiki/Rom_(Begriffsklärung)", {"https://de.wikipedia.org/wiki/Rom_(Begriffsklärung)"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(links(text), expected) << text;
}

TEST(LinkDetector, ReportsUTF16Ranges) {
    // The emoji takes two UTF-16 units and the space one, so the link starts at 3.
    const UTF16Text text("😀 example.org");
    EXPECT_EQ(LinkDetector::shared()->linkRanges(text), (std::vector<NSRange>{{3, 11}}));
}

TEST(LinkDetector, ReadsOnlyTheICANNSectionOfAList) {
    testsupport::TemporaryDirectory directory;
    const auto file = directory.path() / "list.dat";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // detector reads it.
    std::ofstream(file) << "// ===BEGIN ICANN DOMAINS===\nde\n*.ck\n!www.ck\nco.uk\n// ===END ICANN DOMAINS===\n"
                           "// ===BEGIN PRIVATE DOMAINS===\nblogspot.wie\n";
    const auto detector = LinkDetector::fromPublicSuffixList(file);
    const UTF16Text text("a.de b.uk c.ck hallo.wie d.com");
    std::vector<std::string> found;
    for (const auto& range : detector.linkRanges(text)) found.push_back(text.substring(range));
    // The last label decides: b.uk counts although only co.uk is listed. "wie" occurs only in the
    // private section and "com" nowhere, so both words drop out.
    EXPECT_EQ(found, (std::vector<std::string>{"a.de", "b.uk", "c.ck"}));
    EXPECT_THROW(LinkDetector::fromPublicSuffixList(directory.path() / "missing.dat"), std::runtime_error);
}

}  // namespace
}  // namespace platform::foundation
