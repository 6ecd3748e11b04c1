/*
 * Checks how Markdown becomes runs, how those become a styled text document, and how the report
 * text and the widgets around it behave. The run tests look at parsed data alone, while the
 * fixture's tests read sizes, margins and colours back out of a finished QTextDocument. The report
 * text tests drive one function with files in a temporary folder, where a missing or broken file
 * must give the fallback. The last two tests build real widgets on the offscreen application,
 * which has to exist before the first of them, and read the outcome from their children or from
 * the model.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextTable>

#include "Parlanto/ReportView/MarkdownRun.hpp"
#include "Parlanto/ReportView/ReportText.hpp"
#include "Parlanto/ReportView/Widgets/ReportMarkdown.hpp"
#include "Parlanto/Shell/DesktopFont.hpp"
#include "Parlanto/ReportView/Widgets/ReportView.hpp"
#include "Parlanto/Settings/PrivacySection.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

using Kind = MarkdownBlock::Kind;

std::vector<Kind> kinds(const MarkdownRun& run) {
    std::vector<Kind> result;
    for (const auto& block : run.blocks) result.push_back(block.kind);
    return result;
}

// Finds the first run whose whole text equals `text`; a part of a run does not match. A miss is
// recorded as a failure and the first run stands in, so the remaining checks still run, but the
// list must not be empty. The result refers into `runs`, which has to outlive it.
const MarkdownRun& runWith(const std::vector<MarkdownRun>& runs, const std::string& text) {
    for (const auto& run : runs)
        if (run.text == text) return run;
    ADD_FAILURE() << "no run " << text;
    return runs.front();
}

TEST(MarkdownRuns, BlocksInnermostFirstWithTheirData) {
    const auto runs = markdownRuns(
        "# Titel\n\n#### Klein\n\n1. eins\n2. zwei\n   - innen\n\n> Zitat\n\n```\ncode\nzeile\n```\n\n"
        "| A | B |\n|---|---|\n| a1 | b1 |\n| a2 | b2 |\n\n***fett kursiv*** ~~weg~~ `x` [Link](https://example.org) &amp;\n");
    ASSERT_TRUE(runs);
    // The identity is copied from the run under test, so the comparison really checks the kind and
    // the level: 1 for "#", as 4 for "####" below.
    EXPECT_EQ(runWith(*runs, "Titel").blocks[0], (MarkdownBlock{Kind::heading, runWith(*runs, "Titel").blocks[0].identity, 1}));
    EXPECT_EQ(runWith(*runs, "Klein").blocks[0].value, 4);
    EXPECT_EQ(kinds(runWith(*runs, "zwei")), (std::vector{Kind::listItem, Kind::orderedList}));
    EXPECT_EQ(runWith(*runs, "zwei").blocks[0].value, 2);
    // Read from the inside out: the bullet's item and list, then the numbered item and list that
    // hold them. A block's place in the vector is therefore its nesting depth, counted from the
    // text.
    EXPECT_EQ(kinds(runWith(*runs, "innen")),
              (std::vector{Kind::listItem, Kind::unorderedList, Kind::listItem, Kind::orderedList}));
    EXPECT_EQ(kinds(runWith(*runs, "Zitat")), (std::vector{Kind::paragraph, Kind::blockQuote}));
    // Each line of the fenced code is a run of its own; as one run "code\nzeile" neither lookup
    // would match.
    EXPECT_EQ(runWith(*runs, "code").blocks[0].kind, Kind::codeBlock);
    EXPECT_EQ(runWith(*runs, "zeile").blocks[0].kind, Kind::codeBlock);
    const auto& header = runWith(*runs, "B");
    EXPECT_EQ(kinds(header), (std::vector{Kind::tableCell, Kind::tableHeaderRow, Kind::table}));
    // Columns count from 0, so B in the second column has the value 1.
    EXPECT_EQ(header.blocks[0].value, 1);
    EXPECT_EQ(header.blocks[2].value, 2);
    EXPECT_EQ(runWith(*runs, "a2").blocks[1], (MarkdownBlock{Kind::tableRow, runWith(*runs, "a2").blocks[1].identity, 2}));
    const auto& both = runWith(*runs, "fett kursiv");
    EXPECT_TRUE(both.strong && both.emphasized);
    EXPECT_TRUE(runWith(*runs, "weg").strikethrough);
    EXPECT_TRUE(runWith(*runs, "x").code);
    EXPECT_EQ(runWith(*runs, "Link").link, "https://example.org");
    // The entity is decoded and stands in a run of its own, without the space that separates it
    // from the link.
    EXPECT_EQ(runs->back().text, "&");
    // Empty input is a success without runs: the result is dereferenced here, so it has to hold a
    // vector.
    EXPECT_TRUE(markdownRuns("")->empty());
}

class ReportMarkdownTest : public ::testing::Test {
protected:
    ReportMarkdownTest() { offscreenApplication(); }

    std::unique_ptr<QTextDocument> render(const std::string& markdown) {
        return ReportMarkdown::render(markdown, QApplication::palette());
    }
    // Returns the first block in document order that contains `text`, table cells included, with
    // case respected. A search word must therefore not occur earlier in the document.
    static QTextBlock block(const QTextDocument& document, const QString& text) {
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            if (b.text().contains(text)) return b;
        ADD_FAILURE() << text.toStdString();
        return document.begin();
    }
    // A fragment is a stretch of text with one character format. Text that spans two formats, such
    // as "Eins code" in the heading below, lies in no single fragment and gives a default format
    // without a failure of its own.
    static QTextCharFormat formatOf(const QTextDocument& document, const QString& text) {
        const QTextBlock b = block(document, text);
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text)) return it.fragment().charFormat();
        return {};
    }
};

TEST_F(ReportMarkdownTest, ParagraphsHeadingsAndInlineStyles) {
    EXPECT_TRUE(render("")->isEmpty());
    const auto plain = render("Nur Text ohne Auszeichnung");
    EXPECT_EQ(plain->blockCount(), 1);
    // Expected sizes carry the same desktop factor as the rendered ones, so the check holds at
    // whatever font scale the desktop has.
    EXPECT_DOUBLE_EQ(formatOf(*plain, "Nur").font().pointSizeF(), 13 * desktopFontScale());

    const auto document = render("# Eins `code`\n\n#### Vier\n\n***beides*** ~~weg~~ [Link](https://example.org)\n");
    const QTextBlock heading = block(*document, "Eins");
    EXPECT_EQ(heading.blockFormat().topMargin(), 12);
    EXPECT_DOUBLE_EQ(formatOf(*document, "Eins").font().pointSizeF(), 22 * desktopFontScale());
    EXPECT_EQ(formatOf(*document, "Eins").font().weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(formatOf(*document, "code").font().pointSizeF(), 12 * desktopFontScale()) << "inline code keeps its own size in a heading";
    EXPECT_TRUE(formatOf(*document, "code").font().fixedPitch() ||
                formatOf(*document, "code").font().family() != QApplication::font().family());
    EXPECT_DOUBLE_EQ(formatOf(*document, "Vier").font().pointSizeF(), 14 * desktopFontScale());
    EXPECT_TRUE(formatOf(*document, "beides").font().bold());
    EXPECT_TRUE(formatOf(*document, "beides").font().italic());
    EXPECT_TRUE(formatOf(*document, "weg").fontStrikeOut());
    EXPECT_EQ(formatOf(*document, "Link").anchorHref(), "https://example.org");
    EXPECT_EQ(formatOf(*document, "Link").foreground().color(), QApplication::palette().color(QPalette::Link));
}

TEST_F(ReportMarkdownTest, ListMarkersQuotesAndCode) {
    const auto document = render("3. drei\n4. vier\n\n   zweiter Absatz\n   - innen\n\n- Punkt\n\n> Zitat\n\n```\nalpha\nbeta\n```\n");
    // The marker is ordinary text in the block, followed by a tab, and the numbering starts where
    // the Markdown does, at 3.
    EXPECT_TRUE(block(*document, "drei").text().startsWith("3.\t"));
    EXPECT_TRUE(block(*document, "zweiter Absatz").text().startsWith("4.\t")) << "every paragraph of an item";
    EXPECT_TRUE(block(*document, "innen").text().startsWith("4.\t")) << "a bullet inside a numbered item keeps the number";
    EXPECT_TRUE(block(*document, "Punkt").text().startsWith(QString::fromUtf8("•\t")));
    const QTextBlockFormat item = block(*document, "Punkt").blockFormat();
    // Margin and indent cancel out for the first line: 18 - 18 = 0 puts the marker at the edge,
    // while wrapped lines start at 18, below the text.
    EXPECT_EQ(item.leftMargin(), 18);
    EXPECT_EQ(item.textIndent(), -18);
    EXPECT_EQ(item.bottomMargin(), 6);
    EXPECT_EQ(block(*document, "Zitat").blockFormat().leftMargin(), 16);
    EXPECT_EQ(block(*document, "alpha").text(), QString("alpha") + QChar::LineSeparator + "beta")
        << "one paragraph; the block's last line feed is dropped";
    EXPECT_DOUBLE_EQ(formatOf(*document, "alpha").font().pointSizeF(), 12 * desktopFontScale());
}

TEST_F(ReportMarkdownTest, TablesAreTextTablesWithAShadedHeader) {
    const auto document = render("Vorher\n\n| Name | Wert |\n|---|---|\n| a | 1 |\n| b | 2 |\n\nNachher\n");
    // The cast gives null for a frame that is no table, so without a table the loop ends with a
    // null pointer and the assertion stops the test before it is used.
    QTextTable* table = nullptr;
    for (QTextFrame* frame : document->rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable*>(frame))) break;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 3);
    EXPECT_EQ(table->columns(), 2);
    // Row 0 is the header, so row 2, column 1 is the value beside "b".
    EXPECT_EQ(table->cellAt(2, 1).firstCursorPosition().block().text(), "2");
    EXPECT_TRUE(table->cellAt(0, 0).format().background().style() != Qt::NoBrush);
    EXPECT_EQ(table->cellAt(1, 0).format().background().style(), Qt::NoBrush);
    EXPECT_EQ(table->format().width(), QTextLength(QTextLength::PercentageLength, 100));
    EXPECT_TRUE(table->format().borderCollapse());
    EXPECT_EQ(formatOf(*document, "Name").font().weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(formatOf(*document, "Name").font().pointSizeF(), 12 * desktopFontScale());
    EXPECT_EQ(formatOf(*document, "b").font().weight(), QFont::Normal);
    EXPECT_EQ(document->lastBlock().text(), "Nachher") << "the text goes on after the table";
}

TEST(ReportText, ProcessFactsThenTheDocumentOrTheFallback) {
    testsupport::TemporaryDirectory folder;
    const std::string fallback =
        "Der Prüfbericht konnte nicht geladen werden. Bitte das vollständige App-Paket installieren. Die praktische "
        "Gesamtabnahme ist noch offen.";
    // The fallback replaces the whole text: the facts about the process are left out too.
    EXPECT_EQ(reportText(true, false, 41.6, folder.path()), fallback) << "no report file";
    EXPECT_EQ(reportText(true, false, 41.6, std::nullopt), fallback);
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the next call reads it.
    std::ofstream(folder.path() / "verification-report.md") << "# Bericht\n";
    EXPECT_EQ(reportText(true, false, 41.6, folder.path()),
              "## Aktueller Prozess\n\nMikrofon: erlaubt · Bedienungshilfen: offen\n\n"
              "Aufnahmestart nach Auslösen: 42 ms\n\n# Bericht\n");
    // Milliseconds are rounded to the nearest whole number, a half upwards: 41.6 gives 42, 12.5
    // gives 13 and 0.4 gives 0.
    EXPECT_NE(reportText(false, true, 12.5, folder.path()).find("offen · Bedienungshilfen: erlaubt\n\nAufnahmestart nach Auslösen: 13 ms"), std::string::npos);
    EXPECT_NE(reportText(false, false, 0.4, folder.path()).find(": 0 ms"), std::string::npos);
    EXPECT_NE(reportText(false, false, std::nullopt, folder.path()).find("Noch keine Aufnahme in diesem Prozess.\n\n#"),
              std::string::npos);
    // Opening the file again replaces its content. The byte C3 announces a two-byte character, but
    // 28 cannot continue one, so this is not valid UTF-8.
    std::ofstream(folder.path() / "verification-report.md") << "kaputt \xC3\x28";
    EXPECT_EQ(reportText(true, true, std::nullopt, folder.path()), fallback);
    const auto shipped = reportText(true, true, std::nullopt, applicationResources());
    EXPECT_NE(shipped.find("# Prüfbericht dieser Version"), std::string::npos) << "the report ships with the application";
}

TEST(ReportView, RendersOnlyWhenTextOrAppearanceChange) {
    offscreenApplication();
    ReportView view;
    view.setMarkdown("# Bericht");
    view.setMarkdown("# Bericht");
    EXPECT_EQ(view.renders(), 1);
    view.setMarkdown("# Bericht 2");
    EXPECT_EQ(view.renders(), 2);
    // Colours such as that of links are written into the document's formats, so a new palette
    // needs a new rendering although the Markdown is the same.
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, Qt::black);
    view.setPalette(dark);
    EXPECT_EQ(view.renders(), 3);
    EXPECT_EQ(view.accessibleName(), "Prüfbericht, auswählbarer Text");
    EXPECT_EQ(view.document()->firstBlock().text(), "Bericht 2");

    // The shipped report as the sheet shows it, kept as a test artifact.
    ReportView shipped;
    shipped.resize(620, 900);
    shipped.setMarkdown(reportText(true, false, 41.6, applicationResources()));
    shipped.show();
    QApplication::processEvents();
    // On Linux this link leads to the running executable, so the picture lands beside the test
    // program whatever the working directory is.
    const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(shipped.grab().save(QString::fromStdString((folder / "report.png").string())));
}

TEST(PrivacySection, HistorySwitchResetAndNotice) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    std::filesystem::path opened;
    PrivacySection section(model, "/tmp/Parlanto", [&](const std::filesystem::path& folder) { opened = folder; });
    // A child counts as visible only while its parents are shown, so without this the notice could
    // not pass its check below.
    section.show();
    auto* toggle = section.findChild<QCheckBox*>();
    EXPECT_TRUE(toggle->isChecked()) << "no setting means on";
    toggle->click();
    EXPECT_EQ(model.document->settings.historyEnabled, false);
    toggle->click();
    EXPECT_EQ(model.document->settings.historyEnabled, true) << "stored explicitly from then on";

    auto* notice = section.findChild<QLabel*>("notice");
    EXPECT_FALSE(notice->isVisible());
    // No events are processed between the change and the check: the section has to follow the
    // model within `set` itself, as with the state below.
    model.historyNotice.set("Der bisherige Verlauf liegt im Papierkorb.");
    EXPECT_TRUE(notice->isVisible());
    for (auto state : {PillState::recording, PillState::processing}) {
        model.state.set(state);
        EXPECT_FALSE(section.findChild<QPushButton*>("reset")->isEnabled());
    }
    model.state.set(PillState::ready);
    EXPECT_TRUE(section.findChild<QPushButton*>("reset")->isEnabled());
    // The button is looked up by its label. If none matches, nothing is clicked, `opened` stays
    // empty and the last check fails.
    for (auto* button : section.findChildren<QPushButton*>())
        if (button->text() == "Lokale Daten im Dateimanager zeigen") button->click();
    EXPECT_EQ(opened, "/tmp/Parlanto");
}

}  // namespace
}  // namespace parlanto::app
