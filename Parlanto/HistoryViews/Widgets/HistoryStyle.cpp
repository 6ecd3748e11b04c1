/*
 * Builds the small pieces the history widgets share: fonts, colours, symbols, labels, a cross
 * button and the period picker, and takes widgets away again. Colours come from a widget's active
 * palette and pass through readableOn against the window colour before they are drawn. The period
 * picker writes the chosen period to the model and then asks it to reload, so the view follows the
 * model rather than the picker.
 */
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QToolButton>

#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/Shell/ChoiceDescription.hpp"
#include "Parlanto/Shell/Contrast.hpp"
#include "Parlanto/Shell/ReturnPress.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

QFont systemFont(qreal pointSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPointSizeF(scaledPointSize(pointSize));
    font.setWeight(weight);
    return font;
}

QColor secondaryColour(const QWidget& widget) {
    return widget.palette().color(QPalette::Active, QPalette::PlaceholderText);
}

QColor warningColour() { return {255, 149, 0}; }

// A pixmap cannot tell which symbol it shows, so the name is kept in the label's "symbol"
// property.
void showSymbol(QLabel& label, const std::string& symbol, const QColor& colour, qreal pointSize) {
    label.setPixmap(symbolPixmap(symbol, readableOn(colour, label.palette().color(QPalette::Window)), pointSize));
    label.setProperty("symbol", qt(symbol));
}

void showSymbol(QAbstractButton& button, const std::string& symbol, const QColor& colour, qreal pointSize) {
    button.setIcon(symbolIcon(symbol, readableOn(colour, button.palette().color(QPalette::Window)), pointSize));
    // The fraction is cut off: a `pointSize` of 12.5 gives an icon size of 12.
    button.setIconSize(QSize(static_cast<int>(pointSize), static_cast<int>(pointSize)));
}

void paint(QLabel& label, const QColor& colour) {
    // Disabled, the label keeps the palette's disabled text colour; enabled, it reads on the window.
    QPalette palette = label.palette();
    const auto shown = readableOn(colour.isValid() ? colour : palette.color(QPalette::Active, QPalette::Text),
                                  palette.color(QPalette::Active, QPalette::Window));
    palette.setColor(QPalette::Active, QPalette::WindowText, shown);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, shown);
    label.setPalette(palette);
}

QLabel* secondaryText(const QString& text, qreal pointSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps characters such as "<" as they are, where Qt might otherwise take the text
    // for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(systemFont(pointSize));
    paint(*label, secondaryColour(*parent));
    return label;
}

QToolButton* windowCloseButton(const char* label, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    showSymbol(*button, "xmark", secondaryColour(*parent), 12);
    button->setFixedSize(28, 28);
    button->setToolTip(label);
    button->setAccessibleName(label);
    pointerAwareFocus(*button);
    pressedByReturn(*button);
    return button;
}

void discard(QWidget& widget) {
    if (auto* layout = widget.parentWidget() ? widget.parentWidget()->layout() : nullptr) layout->removeWidget(&widget);
    // Deletion comes only later, so the focus has to leave now. Hiding makes Qt move it on;
    // isAncestorOf is also true for the widget itself, and false when nothing has the focus.
    if (widget.isAncestorOf(QApplication::focusWidget())) widget.hide();
    widget.deleteLater();
}

void clearLayout(QLayout& layout) {
    // takeAt hands over the item, which must be deleted here; a spacer has no widget to discard.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) discard(*widget);
        delete item;
    }
}

QWidget* periodPicker(AppModel& model, int width, QWidget* parent, QComboBox*& picker, Published<bool>& busy) {
    auto* box = new QWidget(parent);
    box->setFixedWidth(scaledByDesktopFont(width));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel("Zeitraum", box);
    row->addWidget(label);
    picker = new QComboBox(box);
    // Screen readers read the picker with its label.
    label->setBuddy(picker);
    picker->setObjectName("period");
    // Items stand in the order of `allHistoryPeriods`, since the chosen index is looked up in that
    // same list below.
    for (auto period : allHistoryPeriods) picker->addItem(qt(rawValue(period)));
    describeByChoice(*picker, &busy);
    // `activated` comes only from the user's choice, so HistoryView setting the current index from
    // the model starts no reload.
    QObject::connect(picker, &QComboBox::activated, box, [&model](int index) {
        model.historyPeriod.set(allHistoryPeriods[static_cast<std::size_t>(index)]);
        model.refreshHistory(false, false);
    });
    row->addWidget(picker, 1);
    return box;
}

}  // namespace parlanto::app
