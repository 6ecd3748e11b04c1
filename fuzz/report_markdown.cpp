// The report's Markdown, rendered into a document offscreen: whatever the text, every character of
// the runs the parser makes (or of the text itself, when the parser gives up) appears in the
// document, in order.
#include <cstdlib>

#include <QApplication>
#include <QPalette>

#include "Parlanto/ReportView/MarkdownRun.hpp"
#include "Parlanto/ReportView/Widgets/ReportMarkdown.hpp"
#include "fuzz/support/FuzzInput.hpp"

namespace {

// Characters a document keeps as block structure or never shows as text.
bool isLayout(QChar c) {
    return c.isSpace() || c.unicode() == 0 || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1 || c.unicode() == 0xfffc;
}

QString visible(const QString& text) {
    QString kept;
    for (const QChar c : text) {
        if (!isLayout(c)) kept += c;
    }
    return kept;
}

// Whether `part` is a subsequence of `whole`.
bool appearsInOrder(const QString& part, const QString& whole) {
    qsizetype at = 0;
    for (const QChar c : part) {
        at = whole.indexOf(c, at);
        if (at < 0) return false;
        ++at;
    }
    return true;
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "fuzz_report_markdown";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QPalette palette = application().palette();
    const std::string markdown(fuzzsupport::text(data, size));
    const auto document = parlanto::app::ReportMarkdown::render(markdown, palette);
    QString expected;
    if (const auto runs = parlanto::app::markdownRuns(markdown)) {
        for (const auto& run : *runs) expected += QString::fromStdString(run.text);
    } else {
        expected = QString::fromStdString(markdown);
    }
    if (!appearsInOrder(visible(expected), visible(document->toPlainText()))) {
        fuzzsupport::violated("every character of the text appears in the document, in order");
    }
    return 0;
}
