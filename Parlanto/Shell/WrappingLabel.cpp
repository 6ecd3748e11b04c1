/*
 * Sizes a wrapping label from the width its text takes on one line plus the margins, with margin()
 * counted twice for the two sides.
 */
#include "Parlanto/Shell/WrappingLabel.hpp"

#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QSize WrappingLabel::sizeHint() const {
    const auto margins = contentsMargins();
    const int width = oneLineWidth(text(), font()) + margins.left() + margins.right() + 2 * margin();
    return {width, heightForWidth(width)};
}

}  // namespace parlanto::app
