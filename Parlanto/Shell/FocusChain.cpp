/*
 * Walks Qt's focus chain, a ring through the window and its widgets, to find Tab stops and to
 * relink them.
 */
#include "Parlanto/Shell/FocusChain.hpp"

#include <algorithm>

#include <QWidget>

namespace parlanto::app {

namespace {

// Tests the policy alone: a hidden or disabled control counts too.
bool takesTab(const QWidget& widget) { return widget.focusPolicy() & Qt::TabFocus; }

// The controls inside `container` that take the focus by Tab, in the Tab order of its window, which
// starts at the window itself.
std::vector<QWidget*> focusableIn(QWidget& container) {
    std::vector<QWidget*> inside;
    QWidget* window = container.window();
    for (QWidget* candidate = window->nextInFocusChain(); candidate && candidate != window;
         candidate = candidate->nextInFocusChain()) {
        if (takesTab(*candidate) && container.isAncestorOf(candidate)) inside.push_back(candidate);
    }
    return inside;
}

}  // namespace

QWidget* focusableBefore(QWidget& widget, const std::vector<QWidget*>& skipped) {
    // From the window's first control the walk goes on round the ring to its last ones, and gives
    // up once back at `widget`.
    for (QWidget* candidate = widget.previousInFocusChain(); candidate && candidate != &widget;
         candidate = candidate->previousInFocusChain()) {
        if (takesTab(*candidate) && std::ranges::find(skipped, candidate) == skipped.end()) return candidate;
    }
    return nullptr;
}

QWidget* firstFocusableIn(QWidget& container) {
    const auto inside = focusableIn(container);
    return inside.empty() ? nullptr : inside.front();
}

QWidget* lastFocusableIn(QWidget& container) {
    const auto inside = focusableIn(container);
    return inside.empty() ? nullptr : inside.back();
}

void chainAfter(QWidget* anchor, const std::vector<QWidget*>& widgets) {
    for (auto* widget : widgets) {
        if (anchor) QWidget::setTabOrder(anchor, widget);
        // Each widget anchors the next: A with {B, C} links A to B, then B to C. Linking all to A
        // would reverse them.
        anchor = widget;
    }
}

}  // namespace parlanto::app
