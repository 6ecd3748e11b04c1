#pragma once

#include <QHBoxLayout>

namespace parlanto::app {

// A row of controls (a label and what it labels, a heading and its picker, a few buttons) that
// stands its items one below the other, each at the left, where it lacks the room they ask for side
// by side, rather than squeezing their texts into more lines: it never makes its view wider than its
// widest item needs.
class FoldingRow : public QHBoxLayout {
public:
    using QHBoxLayout::QHBoxLayout;

    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    bool fitsSideBySide(int width) const { return width >= QHBoxLayout::sizeHint().width(); }
    // The items one below the other in `rect`, placed there when `place` is set; their height.
    int stack(const QRect& rect, bool place) const;
};

}  // namespace parlanto::app
