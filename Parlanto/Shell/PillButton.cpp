/*
 * Draws a symbol centred in a fixed-size button and runs a replaceable action on each click. The
 * image is made anew at every paint from the current symbol, so changing the symbol needs no more
 * than a repaint.
 */
#include "Parlanto/Shell/PillButton.hpp"

#include <QPainter>

#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

namespace {

const QColor tint = QColor::fromRgbF(0.93f, 0.94f, 0.95f);

}  // namespace

PillButton::PillButton(std::string symbol, const std::string& label, qreal pointSize, QSize frame, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), pointSize_(pointSize) {
    setFixedSize(frame);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setLabel(label);
    // Connected once; the action is read at click time, so replacing it needs no new connection,
    // and a click without one does nothing.
    connect(this, &QAbstractButton::clicked, [this] {
        if (action_) action_();
    });
}

void PillButton::setSymbol(const std::string& symbol) {
    symbol_ = symbol;
    update();
}

void PillButton::setLabel(const std::string& label) {
    setToolTip(QString::fromStdString(label));
    setAccessibleName(QString::fromStdString(label));
}

void PillButton::paintEvent(QPaintEvent*) {
    // A name the set does not know leaves the button without an image; it still acts.
    const auto image = symbolPixmap(symbol_, tint, pointSize_);
    if (image.isNull()) return;
    QPainter painter(this);
    // Measured in logical pixels, like width() and height(), so the centring holds on scaled
    // screens: a 16 wide image in a 28 wide button starts at 6.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
}

}  // namespace parlanto::app
