#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QTextBrowser>

namespace parlanto::app {

// The diagnostic report as selectable, read-only rich text that scrolls. It renders only when its
// text or the light or dark appearance changed.
class ReportView : public QTextBrowser {
public:
    explicit ReportView(QWidget* parent = nullptr);

    void setMarkdown(const std::string& markdown);
    // How often the text was rendered.
    int renders() const { return renders_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void update();

    std::string markdown_;
    std::optional<std::string> renderedMarkdown_;
    std::optional<bool> renderedDark_;
    std::unique_ptr<QTextDocument> document_;
    int renders_ = 0;
};

}  // namespace parlanto::app
