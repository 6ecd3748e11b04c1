#pragma once

#include <functional>
#include <string>

#include <QAbstractButton>

namespace parlanto::app {

// A control of the pill: a symbol that acts on the first click, never takes keyboard focus and
// never activates the application; its label is its tooltip and accessibility name.
class PillButton : public QAbstractButton {
public:
    PillButton(std::string symbol, const std::string& label, qreal pointSize, QSize frame, QWidget* parent);

    const std::string& symbol() const { return symbol_; }
    // A click always runs the action given last.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void setSymbol(const std::string& symbol);
    void setLabel(const std::string& label);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal pointSize_;
    std::function<void()> action_;
};

}  // namespace parlanto::app
