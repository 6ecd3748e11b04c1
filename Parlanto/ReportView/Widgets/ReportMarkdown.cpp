/*
 * Builds a `QTextDocument` from Markdown runs. `Paragraph` translates the blocks around a run into
 * a block format, font, list marker and table position, and `Renderer` writes the runs in order
 * through one text cursor. A new paragraph starts whenever the innermost block identity changes,
 * so runs must arrive in document order. Tables are created on their first cell and grow by rows,
 * and the cursor has to leave a table before normal text goes on.
 */
#include "Parlanto/ReportView/Widgets/ReportMarkdown.hpp"

#include <map>

#include <QApplication>
#include <QFontDatabase>
#include <QTextCursor>
#include <QTextTable>

#include "Parlanto/ReportView/MarkdownRun.hpp"
#include "Parlanto/Shell/DesktopFont.hpp"

namespace parlanto::app {

namespace {

using Kind = MarkdownBlock::Kind;

// Point sizes in this file are nominal and get multiplied by the desktop's font scale here, as in
// `monospaced`.
QFont font(qreal pointSize, QFont::Weight weight = QFont::Normal) {
    QFont result = QApplication::font();
    result.setPointSizeF(pointSize * desktopFontScale());
    result.setWeight(weight);
    return result;
}

QFont monospaced() {
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    result.setPointSizeF(12 * desktopFontScale());
    result.setWeight(QFont::Normal);
    return result;
}

// Where the next paragraph goes: a table cell, or a paragraph of the main flow.
struct TableCell {
    int table;
    int row;
    int column;
    bool header;
};

// The paragraph style, font and marker that a run's blocks give its paragraph.
struct Paragraph {
    QTextBlockFormat block;
    QFont font = ::parlanto::app::font(13);
    QString marker;
    std::optional<TableCell> cell;
    int columns = 1;

    // Blocks come innermost first, so where two set the same property, the outer one is applied
    // later and wins. A heading in a quote keeps the heading font and takes the quote's left
    // margin of 16.
    explicit Paragraph(const std::vector<MarkdownBlock>& blocks) {
        block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
        block.setBottomMargin(12);
        const bool ordered = std::any_of(blocks.begin(), blocks.end(),
                                         [](const MarkdownBlock& b) { return b.kind == Kind::orderedList; });
        for (const MarkdownBlock& b : blocks) {
            switch (b.kind) {
            case Kind::heading:
                // Levels 3 to 6 share the smallest heading size.
                font = ::parlanto::app::font(b.value == 1 ? 22 : b.value == 2 ? 17 : 14, QFont::DemiBold);
                block.setTopMargin(12);
                break;
            case Kind::listItem:
                marker = ordered ? QString::number(b.value) + ".\t" : QString::fromUtf8("•\t");
                block.setLeftMargin(18);
                // The negative indent pulls the marker back to the left edge, while the tab stop
                // at 18 puts the text after it level with the wrapped lines.
                block.setTextIndent(-18);
                block.setTabPositions({QTextOption::Tab(18, QTextOption::LeftTab)});
                block.setBottomMargin(6);
                break;
            case Kind::codeBlock: font = monospaced(); break;
            case Kind::blockQuote:
                block.setLeftMargin(16);
                block.setTextIndent(0);
                break;
            case Kind::table: {
                // Row 0 is right for header cells, since only body rows carry a row index of their
                // own.
                TableCell found{b.identity, 0, 0, false};
                // A table cell's position is spread over its row and cell blocks, so they are
                // gathered here in one scan.
                for (const MarkdownBlock& inner : blocks) {
                    if (inner.kind == Kind::tableHeaderRow) found.header = true;
                    if (inner.kind == Kind::tableRow) found.row = inner.value;
                    if (inner.kind == Kind::tableCell) found.column = inner.value;
                }
                cell = found;
                // A text table needs at least one column.
                columns = std::max(b.value, 1);
                // The cell padding already separates the rows, so the paragraph spacing set above
                // is taken back.
                block.setBottomMargin(0);
                block.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
                font = ::parlanto::app::font(12, found.header ? QFont::DemiBold : QFont::Normal);
                break;
            }
            default: break;
            }
        }
    }
};

// Writes runs to the end of the document. It keeps a reference to the palette, which must outlive
// it.
class Renderer {
public:
    Renderer(QTextDocument& document, const QPalette& palette) : cursor_(&document), palette_(palette) {}

    void run(const MarkdownRun& run) {
        const int identity = run.blocks.empty() ? 0 : run.blocks.front().identity;
        // `written_` is needed for a first run without blocks: its identity 0 equals the initial
        // `identity_`, and no paragraph would begin.
        if (!written_ || identity != identity_) begin(Paragraph(run.blocks));
        written_ = true;
        identity_ = identity;
        QTextCharFormat format;
        // Inline code drops the paragraph font, even in a heading; bold and italic are then added
        // on top of either font.
        QFont runFont = run.code ? monospaced() : font_;
        if (run.strong) runFont.setBold(true);
        if (run.emphasized) runFont.setItalic(true);
        format.setFont(runFont);
        format.setForeground(palette_.color(QPalette::Text));
        if (run.strikethrough) format.setFontStrikeOut(true);
        if (run.link) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(*run.link));
            // Set after the text colour so that it replaces it.
            format.setForeground(palette_.color(QPalette::Link));
        }
        QString text = QString::fromStdString(run.text);
        // `insertText` would turn a newline into a new block with its own margins. The line
        // separator breaks the line within the paragraph, which keeps a code block in one piece.
        text.replace('\n', QChar::LineSeparator);
        cursor_.insertText(text, format);
    }

private:
    void begin(const Paragraph& paragraph) {
        font_ = paragraph.font;
        if (paragraph.cell) {
            enterCell(paragraph);
        } else {
            // Has to come before the test of `fresh_`, because leaving a table moves the cursor
            // and sets that flag.
            leaveTable();
            if (fresh_) {
                // Reuses the empty block at the start of the document or after a table; inserting
                // another would leave a blank line above the text.
                cursor_.setBlockFormat(paragraph.block);
            } else {
                cursor_.insertBlock(paragraph.block);
            }
        }
        fresh_ = false;
        if (!paragraph.marker.isEmpty()) {
            QTextCharFormat format;
            format.setFont(font_);
            format.setForeground(palette_.color(QPalette::Text));
            cursor_.insertText(paragraph.marker, format);
        }
    }

    // Puts the cursor into the cell for this paragraph and creates its table or missing rows
    // first. Tables are looked up by block identity, so all cells of one Markdown table land in
    // the same text table.
    void enterCell(const Paragraph& paragraph) {
        const TableCell& cell = *paragraph.cell;
        auto found = tables_.find(cell.table);
        if (found == tables_.end()) {
            // One table can directly follow another, so the cursor must step out of the old one or
            // the new table would be nested in its last cell.
            leaveTable();
            if (!fresh_) cursor_.insertBlock();
            QTextTableFormat format;
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            format.setBorderCollapse(true);
            format.setBorder(0.5);
            format.setBorderBrush(palette_.color(QPalette::Mid));
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setCellPadding(6);
            format.setCellSpacing(0);
            // Only the header row exists at first. The document owns the table; the map just keeps
            // a pointer.
            found = tables_.emplace(cell.table, cursor_.insertTable(1, paragraph.columns, format)).first;
        }
        QTextTable* table = found->second;
        current_ = table;
        // Rows without text send no run, so more than one may be missing: with 1 row present and
        // row 3 wanted, 3 - 1 + 1 = 3 rows are added.
        if (cell.row >= table->rows()) table->appendRows(cell.row - table->rows() + 1);
        // Keeps a column index beyond the table's width inside the last column, so `cellAt` gets a
        // valid position.
        const int column = std::min(cell.column, table->columns() - 1);
        QTextTableCell target = table->cellAt(cell.row, column);
        if (cell.header) {
            QTextTableCellFormat shaded = target.format().toTableCellFormat();
            QColor quaternary = palette_.color(QPalette::Text);
            // A tenth of the text colour gives a faint shade on light and dark backgrounds alike.
            quaternary.setAlphaF(0.1);
            shaded.setBackground(quaternary);
            target.setFormat(shaded);
        }
        // A new cell already holds an empty block, so it is only formatted, not inserted.
        cursor_ = target.lastCursorPosition();
        cursor_.setBlockFormat(paragraph.block);
    }

    void leaveTable() {
        if (current_ == nullptr) return;
        cursor_ = current_->lastCursorPosition();
        // Qt keeps a block behind each table; from the end of the last cell, the next block is
        // that one, and it is still empty.
        cursor_.movePosition(QTextCursor::NextBlock);
        current_ = nullptr;
        fresh_ = true;
    }

    QTextCursor cursor_;
    const QPalette& palette_;
    QFont font_;
    bool written_ = false;
    // The cursor stands in an empty block that the next paragraph takes over.
    bool fresh_ = true;
    int identity_ = 0;
    std::map<int, QTextTable*> tables_;
    QTextTable* current_ = nullptr;
};

}  // namespace

std::unique_ptr<QTextDocument> ReportMarkdown::render(const std::string& markdown, const QPalette& palette) {
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(font(13));
    const auto runs = markdownRuns(markdown);
    // The parser gave up, so the source is shown unformatted.
    if (!runs) {
        QTextCursor cursor(document.get());
        QTextCharFormat format;
        format.setFont(font(13));
        format.setForeground(palette.color(QPalette::Text));
        cursor.insertText(QString::fromStdString(markdown), format);
        return document;
    }
    Renderer renderer(*document, palette);
    for (const MarkdownRun& run : *runs) renderer.run(run);
    return document;
}

}  // namespace parlanto::app
