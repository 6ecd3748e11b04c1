#pragma once

#include <string>

#include <QAbstractButton>
#include <QColor>

namespace parlanto::app {

// A button drawn as one of our symbol images, centred in a fixed frame that takes clicks everywhere.
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(std::string symbol, qreal pointSize, QSize frame, QColor colour, QWidget* parent);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(const std::string& symbol);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal pointSize_;
    QColor colour_;
};

}  // namespace parlanto::app
