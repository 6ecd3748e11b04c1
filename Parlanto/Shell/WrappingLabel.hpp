#pragma once

#include <QLabel>

namespace parlanto::app {

// Plain text that wraps to the room it is given and asks for the room of its text on one line: where
// it has that room it reads as a label that does not wrap (a wrapping label of Qt's own asks for a
// narrower, squarer block of lines).
class WrappingLabel : public QLabel {
public:
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
};

}  // namespace parlanto::app
