#pragma once

#include <memory>
#include <string>

#include <QPalette>
#include <QTextDocument>

namespace parlanto::app {

// Markdown as rich text in the system's fonts and the palette's colours: three heading sizes,
// bulleted and numbered items, code, quotes, tables as text tables, emphasis, strikethrough and
// links. Text the parser rejects is shown as it stands.
struct ReportMarkdown {
    static std::unique_ptr<QTextDocument> render(const std::string& markdown, const QPalette& palette);
};

}  // namespace parlanto::app
