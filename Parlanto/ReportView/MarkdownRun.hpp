#pragma once

#include <optional>
#include <string>
#include <vector>

namespace parlanto::app {

// A block that holds a run of Markdown text, with what the rendering needs of it.
struct MarkdownBlock {
    enum class Kind {
        paragraph, heading, orderedList, unorderedList, listItem, codeBlock, blockQuote, thematicBreak,
        table, tableHeaderRow, tableRow, tableCell, html
    };
    Kind kind;
    // Unique within one parse; the blocks of one paragraph share their innermost identity.
    int identity;
    // Heading level; list item ordinal; table column count; row index (header 0, body from 1);
    // cell column index.
    int value = 0;

    bool operator==(const MarkdownBlock&) const = default;
};

// A piece of text with one set of inline styles, and its blocks innermost first.
struct MarkdownRun {
    std::string text;
    std::vector<MarkdownBlock> blocks;
    bool emphasized = false;
    bool strong = false;
    bool code = false;
    bool strikethrough = false;
    std::optional<std::string> link;
};

// CommonMark with GitHub tables and strikethrough, as runs; none when the parser gives up.
std::optional<std::vector<MarkdownRun>> markdownRuns(const std::string& markdown);

}  // namespace parlanto::app
