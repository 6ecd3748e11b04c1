#include "Parlanto/Shell/ElidedLabel.hpp"

#include <algorithm>
#include <vector>

#include <QFontMetricsF>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

namespace {

const QString ellipsis = QString::fromUtf8("…");

// As much of `text` as fits in `width` pixels with "…" after it, cut after a whole character; the
// whole text where it fits.
QString elided(const QString& text, const QFont& font, int width) {
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width) return text;
    std::vector<qsizetype> ends;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (auto end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary()) ends.push_back(end);
    const auto shown = [&](qsizetype end) { return text.left(end).trimmed() + ellipsis; };
    // The widths of the shortened texts grow with their length: the longest that fits.
    const auto fits = std::partition_point(ends.begin(), ends.end(), [&](qsizetype end) {
        return metrics.horizontalAdvance(shown(end)) <= width;
    });
    return shown(fits == ends.begin() ? 0 : *(fits - 1));
}

// `text` in lines of at most `width` pixels, `lines` at most; the last one shown ends in "…" when
// text is left over, after as much of the rest of its paragraph as fits.
QString fitted(QString text, const QFont& font, int width, int lines) {
    text.replace('\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const auto start = line.textStart();
        const bool more = start + line.textLength() < text.size();
        if (shown.size() + 1 < lines || !more) {
            shown << text.mid(start, line.textLength()).remove(QChar::LineSeparator).trimmed();
            continue;
        }
        // The line was broken before a word that did not fit whole: of the rest of its paragraph,
        // as much as fits.
        const auto paragraphEnd = text.indexOf(QChar::LineSeparator, start);
        QString rest = text.mid(start, paragraphEnd < 0 ? -1 : paragraphEnd - start).trimmed();
        if (paragraphEnd >= 0) rest += ellipsis;
        shown << elided(rest, font, width);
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
    updateAccessibleName(*this, text);
    fit();
    updateGeometry();
}

// The height asked for is that of the most lines it may show, at its least width: a layout that
// holds it to the height of its text at its width gives it no less.
QSize ElidedLabel::sizeHint() const {
    const auto margins = contentsMargins();
    const int width = oneLineWidth(QString(text_).replace('\n', ' '), font()) + margins.left() + margins.right() + 2 * margin();
    return {width, heightForWidth(oneLineWidth(text_.left(2) + ellipsis, font()))};
}

// The least height is that of its lines in the room of its whole text.
QSize ElidedLabel::minimumSizeHint() const {
    return {oneLineWidth(text_.left(2) + ellipsis, font()), heightForWidth(sizeHint().width())};
}

bool ElidedLabel::hasHeightForWidth() const { return lines_ > 1; }

int ElidedLabel::heightForWidth(int width) const {
    // Layouts ask again and again, at the same few widths, each time anything in them changes.
    const Fitted key{width, font(), contentsMargins(), margin(), text_, 0};
    for (const Fitted& known : heights_) {
        if (known.width == key.width && known.margin == key.margin && known.margins == key.margins &&
            known.font == key.font && known.text == key.text) {
            return known.height;
        }
    }
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                                   Qt::AlignLeft | Qt::AlignTop, shownAt(width));
    const int height = lines.height() + key.margins.top() + key.margins.bottom() + 2 * key.margin;
    heights_[next_] = key;
    heights_[next_].height = height;
    next_ = (next_ + 1) % heights_.size();
    return height;
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) fit();
}

QString ElidedLabel::shownAt(int width) const {
    const auto margins = contentsMargins();
    return fitted(text_, font(), std::max(width - margins.left() - margins.right() - 2 * margin(), 1), lines_);
}

void ElidedLabel::fit() {
    const QString shown = shownAt(width());
    if (shown != text()) setText(shown);
}

}  // namespace parlanto::app
