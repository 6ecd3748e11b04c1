#include "Parlanto/Shell/TextStyle.hpp"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QWidget>

#include "Parlanto/Shell/Contrast.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

QFont sizedFont(int pixelSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize * desktopFontScale()))));
    font.setWeight(weight);
    return font;
}

void setTextColour(QWidget& widget, const QColor& colour) {
    // The disabled text keeps the palette's own colour, so that the text follows the enabled state.
    QPalette palette = widget.palette();
    const auto readable = readableOn(colour, palette.color(QPalette::Active, QPalette::Window));
    palette.setColor(QPalette::Active, QPalette::WindowText, readable);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, readable);
    widget.setPalette(palette);
}

void useProminentStyle(QPushButton& button) {
    QPalette palette = button.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(group, QPalette::ButtonText, palette.color(QPalette::Active, QPalette::HighlightedText));
    }
    button.setPalette(palette);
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
