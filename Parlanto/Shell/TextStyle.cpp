#include "Parlanto/Shell/TextStyle.hpp"

#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

QFont sizedFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

void useSecondaryText(QWidget& widget) { setTextColour(widget, secondaryColour(widget.palette())); }

QLabel* secondaryLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(sizedFont(pixelSize));
    label->setWordWrap(true);
    useSecondaryText(*label);
    return label;
}

QString plainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

}  // namespace parlanto::app
