#include "Parlanto/Shell/SymbolImage.hpp"

#include <cmath>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace parlanto::app {

QPixmap symbolPixmap(const std::string& name, const QColor& colour, qreal pointSize) {
    const auto path = QString(":/icons/%1.svg").arg(QString::fromStdString(name));
    if (!QFile::exists(path)) return {};
    QSvgRenderer renderer(path);
    // Drawn at twice the size, so that the image stays sharp on dense screens.
    const qreal ratio = std::max<qreal>(2, qGuiApp ? qGuiApp->devicePixelRatio() : 1);
    const int side = static_cast<int>(std::ceil(pointSize * ratio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // The images are drawn in black; the colour replaces it wherever they cover.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon symbolIcon(const std::string& name, const QColor& colour, qreal pointSize) {
    const auto pixmap = symbolPixmap(name, colour, pointSize);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

QColor secondaryColour(const QPalette& palette) {
    // Of the enabled text: a colour set from it is the enabled one, whatever state the widget is in now.
    QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
    colour.setAlphaF(0.55);
    return colour;
}

}  // namespace parlanto::app
