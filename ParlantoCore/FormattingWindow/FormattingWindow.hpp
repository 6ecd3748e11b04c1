#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ParlantoCore/FormattingRevision/FormattingRevision.hpp"

namespace parlanto::core {

// Chooses the next formatting window after one already formatted: the last one or two sentences
// of the previous output are formatted again together with the new text, everything before them
// stays as it was formatted.
class FormattingWindow {
public:
    // The part of the previous raw text and of its formatted output that stay, and the raw text
    // to format now. Both prefixes empty: the whole previous raw text is formatted again.
    struct Window {
        std::string prefixInput;
        std::string prefixOutput;
        std::string input;
        bool operator==(const Window&) const = default;
    };

    FormattingWindow() = delete;

    // The window that carries over the end of `previous` into `next`, within `maximumWords`
    // atoms; nothing when no safe alignment of the previous raw text with its output exists.
    // `preservePrefix` forbids formatting the previous window again from its very beginning.
    static std::optional<Window> continuation(const FormattingRevision::Cache& previous, std::string_view next,
                                              int maximumWords, bool preservePrefix);
};

}  // namespace parlanto::core
