/*
 * Builds box layouts without margins, on a given widget or on a new row, and leaves ownership to
 * Qt's parents.
 */
#include "Parlanto/Shell/Stack.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace parlanto::app {

QVBoxLayout* verticalStack(QWidget& widget, int spacing) {
    // Installs itself on the widget, which must not have a layout yet.
    auto* layout = new QVBoxLayout(&widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* symbolRow(QLabel*& symbol, QLabel*& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    symbol = new QLabel(row);
    text = new QLabel(row);
    // Keeps markup in the text literal.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    // The stretch of 1 gives the text all the spare width.
    layout->addWidget(text, 1, Qt::AlignTop);
    return row;
}

}  // namespace parlanto::app
