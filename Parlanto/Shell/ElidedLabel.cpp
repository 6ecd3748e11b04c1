#include "Parlanto/Shell/ElidedLabel.hpp"

#include <algorithm>

#include <QStringList>
#include <QTextLayout>

#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

namespace {

const QString ellipsis = QString::fromUtf8("…");

// `text` in lines of at most `width` pixels, `lines` at most; the last one shown ends in "…" when
// text is left over.
QString fitted(QString text, const QFont& font, int width, int lines) {
    text.replace('\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const QString own = text.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
        const bool more = line.textStart() + line.textLength() < text.size();
        if (shown.size() + 1 < lines || !more) {
            shown << own;
            continue;
        }
        shown << metrics.elidedText(own + ellipsis, Qt::ElideRight, width);
        break;
    }
    layout.endLayout();
    return shown.join('\n');
}

}  // namespace

ElidedLabel::ElidedLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void ElidedLabel::setFullText(const QString& text) {
    text_ = text;
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    fit();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    const auto margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(QString(text_).replace('\n', ' ')) + margins.left() + margins.right() +
                2 * margin(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(text_.left(2) + ellipsis), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fit();
}

void ElidedLabel::fit() {
    const QString shown = fitted(text_, font(), std::max(contentsRect().width() - 2 * margin(), 1), lines_);
    if (shown != text()) setText(shown);
}

}  // namespace parlanto::app
