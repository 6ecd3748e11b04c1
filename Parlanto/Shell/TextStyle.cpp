#include "Parlanto/Shell/TextStyle.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QTextLayout>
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

namespace {

// The colours the button's style fills it with, from its top to its bottom inside the frame:
// styles lighten, darken and blend the palette's button colour.
std::vector<QColor> drawnFill(const QPushButton& button, const QPalette& palette) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.palette = palette;
    option.state |= QStyle::State_Enabled | QStyle::State_Active;
    option.rect = QRect(0, 0, 96, 32);
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(palette.color(QPalette::Active, QPalette::Window));
    QPainter painter(&image);
    button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
    painter.end();
    std::vector<QColor> fill;
    for (int y = 4; y < option.rect.height() - 4; ++y) fill.push_back(image.pixelColor(option.rect.center().x(), y));
    return fill;
}

// The least contrast of `colour` on any of `backgrounds`.
double leastContrast(const QColor& colour, const std::vector<QColor>& backgrounds) {
    double least = 21;
    for (const auto& background : backgrounds) least = std::min(least, contrastRatio(colour, background));
    return least;
}

}  // namespace

void useProminentStyle(QPushButton& button) {
    QPalette palette = button.palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(QPalette::Active, QPalette::Highlight));
    }
    // The selection's text colour where it reads on the whole fill, else black or white, whichever
    // reads better.
    const auto fill = drawnFill(button, palette);
    QColor label = palette.color(QPalette::Active, QPalette::HighlightedText);
    if (leastContrast(label, fill) < 4.5) {
        label = leastContrast(Qt::black, fill) > leastContrast(Qt::white, fill) ? Qt::black : Qt::white;
    }
    for (const auto group : {QPalette::Active, QPalette::Inactive}) palette.setColor(group, QPalette::ButtonText, label);
    button.setPalette(palette);
}

void useReadablePlaceholder(QLineEdit& field) {
    QPalette palette = field.palette();
    const auto readable = readableOn(palette.color(QPalette::Active, QPalette::PlaceholderText),
                                     palette.color(QPalette::Active, QPalette::Base));
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::PlaceholderText, readable);
    }
    field.setPalette(palette);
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

int oneLineWidth(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    // Laid out on one line of unlimited width.
    layout.endLayout();
    return line.isValid() ? static_cast<int>(std::ceil(line.naturalTextWidth())) : 0;
}

}  // namespace parlanto::app
