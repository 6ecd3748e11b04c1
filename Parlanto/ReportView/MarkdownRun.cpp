/*
 * Turns Markdown into a flat list of styled text runs by driving the md4c parser with five
 * callbacks. All callbacks share one `Parser` through the `user` pointer: block callbacks keep a
 * stack of open blocks, span callbacks keep nesting counts and a stack of links, and the text
 * callback takes a snapshot of both for each run. Blocks are reported only through the text inside
 * them, so a block without text leaves no run. Each enter must be matched by its leave, or later
 * runs would carry the wrong blocks and styles.
 */
#include "Parlanto/ReportView/MarkdownRun.hpp"

#include <charconv>

#include <md4c.h>
#include <unicode/unistr.h>

namespace parlanto::app {

namespace {

// The UTF-8 form of one code point.
std::string utf8(char32_t scalar) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(scalar)).toUTF8String(out);
    return out;
}

// An entity as its character; an unknown one stays as written.
std::string entity(const std::string& text) {
    // Numeric form: the digits lie between the prefix and the final semicolon. For `&#x41;`
    // parsing starts at index 3, reads "41" in base 16 and gives 65, which is "A".
    if (text.size() > 3 && text[1] == '#') {
        const bool hex = text[2] == 'x' || text[2] == 'X';
        const char* begin = text.data() + (hex ? 3 : 2);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(begin, text.data() + text.size() - 1, value, hex ? 16 : 10);
        // Missing digits, overflow, zero, values above the Unicode range and surrogates have no
        // valid character, so they become the replacement character U+FFFD.
        if (error != std::errc() || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return utf8(0xFFFD);
        return utf8(static_cast<char32_t>(value));
    }
    static const std::pair<const char*, const char*> named[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\u00A0"},
        {"&copy;", "©"}, {"&ndash;", "–"}, {"&mdash;", "—"}, {"&hellip;", "…"}, {"&auml;", "ä"}, {"&ouml;", "ö"},
        {"&uuml;", "ü"}, {"&Auml;", "Ä"}, {"&Ouml;", "Ö"}, {"&Uuml;", "Ü"}, {"&szlig;", "ß"}, {"&euro;", "€"}};
    for (const auto& [name, value] : named)
        if (text == name) return value;
    return text;
}

// The state of one parse, shared by all callbacks.
struct Parser {
    std::vector<MarkdownRun> runs;
    // Open blocks, outermost first.
    std::vector<MarkdownBlock> open;
    // Starts at 1, which leaves 0 free for the renderer to mean a run without blocks.
    int nextIdentity = 1;
    // Per open list: the next item's ordinal.
    std::vector<int> ordinals;
    // Body rows count from 1 because row 0 is the header.
    int nextBodyRow = 1;
    int nextColumn = 0;
    bool inHead = false;
    // These are counters, not flags, because spans of one kind can nest: leaving the inner one
    // must not end the outer one.
    int emphasized = 0;
    int strong = 0;
    int code = 0;
    int strikethrough = 0;
    std::vector<std::string> links;

    void enter(MarkdownBlock::Kind kind, int value) { open.push_back({kind, nextIdentity++, value}); }

    void text(std::string piece) {
        // `open` is outermost first while a run lists its blocks innermost first, hence the
        // reverse iterators.
        MarkdownRun run{std::move(piece), {open.rbegin(), open.rend()}, emphasized > 0, strong > 0,
                        code > 0, strikethrough > 0, std::nullopt};
        // The innermost open link wins.
        if (!links.empty()) run.link = links.back();
        runs.push_back(std::move(run));
    }
};

int enterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
    auto& parser = *static_cast<Parser*>(user);
    using Kind = MarkdownBlock::Kind;
    switch (type) {
    case MD_BLOCK_DOC: break;
    case MD_BLOCK_QUOTE: parser.enter(Kind::blockQuote, 0); break;
    case MD_BLOCK_UL:
        parser.enter(Kind::unorderedList, 0);
        // Each list pushes its own counter, so a nested list leaves the numbering of the outer one
        // untouched.
        parser.ordinals.push_back(1);
        break;
    case MD_BLOCK_OL: {
        // A list written as "3." starts at 3, and its items get 3, 4, 5.
        const auto start = static_cast<int>(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start);
        parser.enter(Kind::orderedList, 0);
        parser.ordinals.push_back(start);
        break;
    }
    // Post-increment: the item takes the current ordinal and leaves the next one for its sibling.
    case MD_BLOCK_LI: parser.enter(Kind::listItem, parser.ordinals.empty() ? 1 : parser.ordinals.back()++); break;
    case MD_BLOCK_HR: parser.enter(Kind::thematicBreak, 0); break;
    case MD_BLOCK_H: parser.enter(Kind::heading, static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level)); break;
    case MD_BLOCK_CODE: parser.enter(Kind::codeBlock, 0); break;
    case MD_BLOCK_HTML: parser.enter(Kind::html, 0); break;
    case MD_BLOCK_P: parser.enter(Kind::paragraph, 0); break;
    case MD_BLOCK_TABLE:
        parser.enter(Kind::table, static_cast<int>(static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->col_count));
        parser.nextBodyRow = 1;
        break;
    case MD_BLOCK_THEAD: parser.inHead = true; break;
    case MD_BLOCK_TBODY: parser.inHead = false; break;
    case MD_BLOCK_TR:
        // Columns restart with each row. An empty cell yields no run but still uses up its number,
        // so the cells after it keep their column.
        parser.nextColumn = 0;
        if (parser.inHead) {
            parser.enter(Kind::tableHeaderRow, 0);
        } else {
            parser.enter(Kind::tableRow, parser.nextBodyRow++);
        }
        break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: parser.enter(Kind::tableCell, parser.nextColumn++); break;
    }
    return 0;
}

// Undoes what `enterBlock` did for the same type. The document, table head and table body pushed
// no block, so they must return before the `pop_back` at the end.
int leaveBlock(MD_BLOCKTYPE type, void*, void* user) {
    auto& parser = *static_cast<Parser*>(user);
    switch (type) {
    case MD_BLOCK_DOC:
    case MD_BLOCK_THEAD:
    case MD_BLOCK_TBODY: return 0;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL: parser.ordinals.pop_back(); break;
    case MD_BLOCK_CODE:
        // The code block's last line ends the block, not the text.
        if (!parser.runs.empty() && !parser.runs.back().blocks.empty() &&
            parser.runs.back().blocks.front().identity == parser.open.back().identity &&
            parser.runs.back().text.ends_with('\n'))
            parser.runs.back().text.pop_back();
        break;
    default: break;
    }
    parser.open.pop_back();
    return 0;
}

// Spans not listed here, such as images, change no state; their inner text arrives with the styles
// around it.
int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
    auto& parser = *static_cast<Parser*>(user);
    switch (type) {
    case MD_SPAN_EM: ++parser.emphasized; break;
    case MD_SPAN_STRONG: ++parser.strong; break;
    case MD_SPAN_CODE: ++parser.code; break;
    case MD_SPAN_DEL: ++parser.strikethrough; break;
    case MD_SPAN_A: {
        const auto& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
        // md4c strings are not null-terminated, so the size has to be passed along.
        parser.links.emplace_back(href.text, href.size);
        break;
    }
    default: break;
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* user) {
    auto& parser = *static_cast<Parser*>(user);
    switch (type) {
    case MD_SPAN_EM: --parser.emphasized; break;
    case MD_SPAN_STRONG: --parser.strong; break;
    case MD_SPAN_CODE: --parser.code; break;
    case MD_SPAN_DEL: --parser.strikethrough; break;
    case MD_SPAN_A: parser.links.pop_back(); break;
    default: break;
    }
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR* characters, MD_SIZE size, void* user) {
    auto& parser = *static_cast<Parser*>(user);
    // As with links, only `size` bounds the characters.
    std::string piece(characters, size);
    switch (type) {
    case MD_TEXT_NULLCHAR: piece = utf8(0xFFFD); break;
    case MD_TEXT_BR: piece = "\n"; break;
    // A line break in the source that is not a hard break just separates words.
    case MD_TEXT_SOFTBR: piece = " "; break;
    case MD_TEXT_ENTITY: piece = entity(piece); break;
    default: break;
    }
    parser.text(std::move(piece));
    return 0;
}

}  // namespace

// An empty document gives an empty list, which is different from `nullopt`: that means md4c
// stopped with an error.
std::optional<std::vector<MarkdownRun>> markdownRuns(const std::string& markdown) {
    Parser parser;
    MD_PARSER callbacks{};
    // Tables and strikethrough are extensions to CommonMark; without these flags their marks would
    // stay in the text.
    callbacks.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;
    callbacks.enter_block = enterBlock;
    callbacks.leave_block = leaveBlock;
    callbacks.enter_span = enterSpan;
    callbacks.leave_span = leaveSpan;
    callbacks.text = text;
    if (md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &callbacks, &parser) != 0) return std::nullopt;
    return std::move(parser.runs);
}

}  // namespace parlanto::app
