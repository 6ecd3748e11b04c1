#include "Parlanto/Shell/SymbolButton.hpp"

#include <QPainter>

#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

SymbolButton::SymbolButton(std::string symbol, qreal pointSize, QSize frame, QColor colour, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), pointSize_(pointSize), colour_(colour) {
    setFixedSize(frame);
}

void SymbolButton::setSymbol(const std::string& symbol) {
    symbol_ = symbol;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    // A name the set does not know leaves the button without an image; it still acts.
    auto image = symbolPixmap(symbol_, colour_, pointSize_);
    if (image.isNull()) return;
    QPainter painter(this);
    if (!isEnabled()) painter.setOpacity(0.35);
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
}

}  // namespace parlanto::app
