/*
 * Finds links by running four patterns over the text and keeping the matches that survive trimming
 * and do not overlap an earlier find. E-mail addresses and bare domain names must also end in a
 * known top-level domain, taken from a set that is filled once at construction. The patterns run
 * in order of precedence, so the results are sorted by position at the end.
 */
#include "platform/Foundation/LinkDetector.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "platform/Foundation/CaseMapping.hpp"

namespace platform::foundation {
namespace {

constexpr const char* publicSuffixList = "/usr/share/publicsuffix/public_suffix_list.dat";

const RegularExpression::Options ignoringCase{.caseInsensitive = true};

// The end of a link candidate without trailing sentence punctuation; a closing parenthesis stays
// when the link opened one.
std::size_t trimmedEnd(const std::u16string& units, NSRange range) {
    std::size_t end = range.end();
    const auto opened = std::count(units.begin() + static_cast<std::ptrdiff_t>(range.location),
                                   units.begin() + static_cast<std::ptrdiff_t>(end), u'(');
    while (end > range.location) {
        const char16_t last = units[end - 1];
        const bool punctuation = std::u16string_view(u".,;:!?'\"»«”“’‘").find(last) != std::u16string_view::npos;
        if (!punctuation && !(last == u')' && opened == 0)) break;
        --end;
    }
    return end;
}

}  // namespace

// In the e-mail and domain patterns group 1 captures the last label, which linkRanges looks up as
// the top-level domain; a new capturing group before it would break that lookup.
LinkDetector::LinkDetector(std::unordered_set<std::string> topLevelDomains)
    : topLevelDomains_(std::move(topLevelDomains)),
      schemeLinks_(R"((?<![\p{L}\p{N}])(?:[a-z][a-z0-9+.\-]*://|mailto:)[^\s<>"]+)", ignoringCase),
      emailAddresses_(R"((?<![\p{L}\p{N}_.+\-])[\p{L}\p{N}_.+\-]+@(?:[\p{L}\p{N}\-]+\.)+(\p{L}[\p{L}\p{N}\-]*))",
                      ignoringCase),
      webAddresses_(R"((?<![\p{L}\p{N}_.@\-])www\.[^\s<>"]+)", ignoringCase),
      domainNames_(R"((?<![\p{L}\p{N}_.@\-/:])(?:[\p{L}\p{N}](?:[\p{L}\p{N}\-]*[\p{L}\p{N}])?\.)+)"
                   R"((\p{L}[\p{L}\p{N}\-]*)(?![\p{L}\p{N}_@])(?::\d+)?(?:/[^\s<>"]*)?)",
                   ignoringCase) {}

LinkDetector LinkDetector::fromPublicSuffixList(const std::filesystem::path& file) {
    std::ifstream input(file);
    if (!input) throw std::runtime_error("Cannot read the public suffix list " + file.string());
    std::unordered_set<std::string> domains;
    bool icann = false;
    for (std::string line; std::getline(input, line);) {
        // The markers contain blanks, so they must be looked for before the line is cut at its
        // first blank.
        if (line.find("===BEGIN ICANN DOMAINS===") != std::string::npos) icann = true;
        if (line.find("===END ICANN DOMAINS===") != std::string::npos) break;
        const auto end = line.find_first_of(" \t\r");
        if (end != std::string::npos) line.resize(end);
        if (!icann || line.empty() || line.starts_with("//")) continue;
        const auto dot = line.rfind('.');
        // Only the last label counts: "co.uk" gives "uk" and "*.ck" gives "ck". The set drops the
        // many repeats.
        domains.insert(lowercased(dot == std::string::npos ? line : line.substr(dot + 1)));
    }
    if (domains.empty()) throw std::runtime_error("No top-level domains in " + file.string());
    return LinkDetector(std::move(domains));
}

const std::optional<LinkDetector>& LinkDetector::shared() {
    // The static is initialised once, even with several threads calling. A failed read is
    // remembered too, so the list is not tried again in this process.
    static const std::optional<LinkDetector> detector = []() -> std::optional<LinkDetector> {
        try {
            return fromPublicSuffixList(publicSuffixList);
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }();
    return detector;
}

bool LinkDetector::isTopLevelDomain(const std::string& label) const {
    return topLevelDomains_.contains(lowercased(label));
}

std::vector<NSRange> LinkDetector::linkRanges(const UTF16Text& text) const {
    std::vector<NSRange> links;
    const auto accept = [&](NSRange range) {
        range.length = trimmedEnd(text.units(), range) - range.location;
        if (range.length == 0) return;
        for (const auto& link : links) {
            if (link.intersects(range)) return;
        }
        links.push_back(range);
    };
    for (const auto& match : schemeLinks_.matches(text)) accept(match.range());
    for (const auto& match : emailAddresses_.matches(text)) {
        if (isTopLevelDomain(text.substring(match.range(1)))) accept(match.range());
    }
    for (const auto& match : webAddresses_.matches(text)) accept(match.range());
    for (const auto& match : domainNames_.matches(text)) {
        if (isTopLevelDomain(text.substring(match.range(1)))) accept(match.range());
    }
    std::sort(links.begin(), links.end(), [](const NSRange& a, const NSRange& b) { return a.location < b.location; });
    return links;
}

}  // namespace platform::foundation
