/*
 * Lays its items in a row where the width allows, otherwise one below another. Measuring and
 * placing share `stack`, so the height promised for a width is the height the items take.
 */
#include "Parlanto/Shell/FoldingRow.hpp"

#include <algorithm>

namespace parlanto::app {

QSize FoldingRow::minimumSize() const {
    const auto margins = contentsMargins();
    // Stacked, the row needs only its widest item: items of 100 and 60 with side margins of 4 ask
    // for 108.
    int widest = 0;
    for (int index = 0; index < count(); ++index) {
        if (const auto* item = itemAt(index); !item->isEmpty()) widest = std::max(widest, item->minimumSize().width());
    }
    return {widest + margins.left() + margins.right(), QHBoxLayout::minimumSize().height()};
}

int FoldingRow::heightForWidth(int width) const {
    if (fitsSideBySide(width)) {
        return QHBoxLayout::hasHeightForWidth() ? QHBoxLayout::heightForWidth(width) : QHBoxLayout::sizeHint().height();
    }
    return stack(QRect(0, 0, width, 0), false);
}

void FoldingRow::setGeometry(const QRect& rect) {
    if (fitsSideBySide(rect.width())) {
        QHBoxLayout::setGeometry(rect);
        return;
    }
    // Skips QHBoxLayout, which would place the items side by side, but still lets the base class
    // record the rectangle.
    QLayout::setGeometry(rect);
    stack(rect, true);
}

int FoldingRow::stack(const QRect& rect, bool place) const {
    const auto area = rect.marginsRemoved(contentsMargins());
    int y = area.top();
    bool first = true;
    for (int index = 0; index < count(); ++index) {
        auto* item = itemAt(index);
        if (item->isEmpty()) continue;
        if (!first) y += spacing();
        first = false;
        // Texts and fields take the whole width; buttons and pickers keep their own.
        const bool fills = item->hasHeightForWidth() || (item->expandingDirections() & Qt::Horizontal);
        // Capped at the area, as `std::clamp` needs its lower bound no higher than its upper: a
        // minimum of 60 in an area of 50 gives 50.
        const int least = std::min(item->minimumSize().width(), area.width());
        const int width = fills ? area.width() : std::clamp(item->sizeHint().width(), least, area.width());
        const int natural = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        const int height = std::max(item->minimumSize().height(), natural);
        if (place) item->setGeometry(QRect(area.left(), y, width, height));
        y += height;
    }
    // Items of 20 and 30 with spacing 6 and margins of 4 above and below make 64.
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}

}  // namespace parlanto::app
