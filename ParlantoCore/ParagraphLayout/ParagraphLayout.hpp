#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::core {

// Breaks long texts into paragraphs and joins separately formatted sections without losing the
// paragraph breaks between them. A paragraph break is exactly two line feeds.
class ParagraphLayout {
public:
    ParagraphLayout() = delete;

    // The text with paragraph breaks after every few sentences once it is long enough; unchanged
    // for `original`, for texts with a single line feed, and for short texts.
    static std::string apply(std::string_view text, TextStyle style);

    // The sections joined with a space, or with a paragraph break where a section ended or began
    // with a line feed, or directly where a section begins with a closing mark; blank sections are
    // left out.
    static std::string joinSections(const std::vector<std::string>& sections);
};

}  // namespace parlanto::core
