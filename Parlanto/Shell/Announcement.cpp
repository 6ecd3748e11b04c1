#include "Parlanto/Shell/Announcement.hpp"

#include "Parlanto/Shell/AccessibleRole.hpp"

namespace parlanto::app {

Announcement::Announcement(QWidget* parent) : QWidget(parent) {
    setAccessibleRole(*this, QAccessible::Notification);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(1, 1);
    hide();
}

void Announcement::announce(const QString& text) {
    text_ = text;
    hide();
    if (text.isEmpty()) return;
    setAccessibleName(text);
    show();
}

void Announcement::hideEvent(QHideEvent*) {
    // Hidden with a parent, it would come back with it.
    if (!isHidden()) hide();
}

}  // namespace parlanto::app
