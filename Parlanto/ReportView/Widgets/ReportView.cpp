/*
 * Shows Markdown in a text browser and renders it again only when needed. New text and palette
 * changes both lead to `update`, which compares the text and the light or dark state with those of
 * the last rendering. It then swaps in a new document that this object owns.
 */
#include "Parlanto/ReportView/Widgets/ReportView.hpp"

#include <QEvent>
#include <QTextFrame>

#include "Parlanto/ReportView/Widgets/ReportMarkdown.hpp"

namespace parlanto::app {

ReportView::ReportView(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    setOpenExternalLinks(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName("Prüfbericht, auswählbarer Text");
    viewport()->setAutoFillBackground(false);
}

void ReportView::setMarkdown(const std::string& markdown) {
    markdown_ = markdown;
    update();
}

void ReportView::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

void ReportView::update() {
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    // Both remembered values start out empty, so the first call renders even an empty text.
    if (renderedMarkdown_ == markdown_ && renderedDark_ == dark) return;
    renderedMarkdown_ = markdown_;
    renderedDark_ = dark;
    auto rendered = ReportMarkdown::render(markdown_, palette());
    // The frame format is a copy, so it has to be set back after the margins change.
    QTextFrameFormat root = rendered->rootFrame()->frameFormat();
    root.setLeftMargin(0);
    root.setRightMargin(0);
    root.setTopMargin(8);
    root.setBottomMargin(8);
    rendered->rootFrame()->setFrameFormat(root);
    // The view lets go of the old document before it is deleted.
    setDocument(rendered.get());
    document_ = std::move(rendered);
    ++renders_;
}

}  // namespace parlanto::app
