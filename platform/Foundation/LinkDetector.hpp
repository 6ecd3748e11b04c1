#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Foundation/NSRange.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UTF16Text.hpp"

namespace platform::foundation {

// Finds links in text, as the original platform's data detector for links does: addresses with a
// scheme ("https://…", "mailto:…"), "www." addresses, e-mail addresses, and bare domain names
// whose top-level domain exists ("example.de" is a link, "hallo.wie" is not). Trailing sentence
// punctuation is not part of a link. Immutable; usable from several threads at once.
class LinkDetector {
public:
    // `topLevelDomains` in lower case.
    explicit LinkDetector(std::unordered_set<std::string> topLevelDomains);

    // The top-level domains of the ICANN section of a public suffix list file; throws
    // `std::runtime_error` when the file cannot be read or names none.
    static LinkDetector fromPublicSuffixList(const std::filesystem::path& file);
    // The process-wide detector over Debian's public suffix list, made on first use; absent when
    // the list cannot be read.
    static const std::optional<LinkDetector>& shared();

    // The ranges of the links in `text`, in order of position, never overlapping.
    std::vector<NSRange> linkRanges(const UTF16Text& text) const;

private:
    bool isTopLevelDomain(const std::string& label) const;

    std::unordered_set<std::string> topLevelDomains_;
    RegularExpression schemeLinks_;
    RegularExpression emailAddresses_;
    RegularExpression webAddresses_;
    RegularExpression domainNames_;
};

}  // namespace platform::foundation
