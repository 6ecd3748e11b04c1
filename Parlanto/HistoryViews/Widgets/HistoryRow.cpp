/*
 * Draws one dictation and turns clicks, keys, buttons and menu choices into actions. Left clicks
 * and keys on the text area arrive through the event filter and go straight to the open callback;
 * buttons and menu items go through run(), which hands the actions other than opening to
 * perform(). What is shown comes from content(), computed anew from the entry and the model's copy
 * mark. The text area is filled once, in the constructor, whereas update() rebuilds the buttons
 * when they differ from buttons_.
 */
#include "Parlanto/HistoryViews/Widgets/HistoryRow.hpp"

#include <algorithm>
#include <optional>

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/ElidedLabel.hpp"
#include "Parlanto/Shell/FocusChain.hpp"
#include "Parlanto/Shell/ReturnPress.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

HistoryRow::HistoryRow(AppModel& model, core::HistoryEntry entry, std::function<void()> open, QWidget* parent)
    : QFrame(parent), model_(model), entry_(std::move(entry)), open_(std::move(open)) {
    setAttribute(Qt::WA_Hover);
    const HistoryRowContent row = content();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->setSpacing(10);

    main_ = new QWidget(this);
    main_->setObjectName("open");
    main_->setFocusPolicy(Qt::StrongFocus);
    main_->setCursor(Qt::PointingHandCursor);
    main_->setAccessibleName(qt(row.accessibilityLabel));
    // Opened by Return, Space or a click: read as the button it is, not as a filler.
    setAccessibleRole(*main_, QAccessible::Button);
    // main_ is a plain QWidget without click handling of its own; the filter sees its events first
    // and opens the row.
    main_->installEventFilter(this);
    pointerAwareFocus(*main_);
    auto* lines = new QVBoxLayout(main_);
    lines->setContentsMargins(0, 9, 0, 9);
    lines->setSpacing(7);
    // Three lines at most.
    text_ = new ElidedLabel(3, main_);
    text_->setObjectName("text");
    text_->setFont(systemFont(13));
    text_->setFullText(qt(row.text));
    lines->addWidget(text_);

    auto* meta = new QHBoxLayout;
    meta->setSpacing(7);
    const auto metaLabel = [&](const QString& text, const QString& name, const QColor& colour = {}) {
        auto* label = new QLabel(text, main_);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(name);
        label->setFont(systemFont(11));
        paint(*label, colour.isValid() ? colour : secondaryColour(*this));
        // The pointer passes through the label to main_, which has the click handling and the hand
        // cursor.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        meta->addWidget(label);
        return label;
    };
    metaLabel(qt(row.time), "time");
    metaLabel(QString::fromUtf8("·"), "dot");
    // A long name gives way to the others; it shows whole in its tooltip.
    auto* app = new ElidedLabel(1, main_);
    app->setObjectName("app");
    app->setFont(systemFont(11));
    paint(*app, secondaryColour(*this));
    app->setFullText(qt(row.appName));
    meta->addWidget(app);
    if (row.quality) {
        if (row.qualityWarns) showSymbol(*metaLabel(QString(), "qualitySymbol"), "exclamationmark.circle", warningColour(), 11);
        auto* quality = metaLabel(qt(*row.quality), "quality", row.qualityWarns ? warningColour() : QColor());
        quality->setToolTip(plainToolTip(qt(row.qualityTooltip)));
    }
    auto* delivery = metaLabel(QString(), "delivery");
    showSymbol(*delivery, row.deliverySymbol, secondaryColour(*this), 11);
    delivery->setToolTip(plainToolTip(qt(row.deliveryTooltip)));
    meta->addStretch();
    lines->addLayout(meta);
    layout->addWidget(main_, 1);

    actions_ = new QVBoxLayout;
    actions_->setContentsMargins(0, 10, 0, 0);
    actions_->setSpacing(10);
    actions_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    layout->addLayout(actions_);
    update();
}

HistoryRowContent HistoryRow::content() const {
    HistoryServices& services = *model_.historyServices;
    return HistoryRowContent::of(entry_, model_.historyCopyID.get(), services.now(), services.calendar());
}

// Replaces the entry but redraws just the buttons: preview, time and app name stay as the
// constructor set them. A caller may therefore pass only the same dictation with other marks,
// which HistoryRows checks with showsAlike().
void HistoryRow::setEntry(core::HistoryEntry entry) {
    entry_ = std::move(entry);
    update();
}

// Hides QWidget::update(), so a repaint inside this class has to be asked for as QFrame::update().
void HistoryRow::update() {
    // Buttons made anew are new objects to a screen reader: only a change makes them.
    auto buttons = content().buttons;
    if (buttons == buttons_) return;
    buttons_ = std::move(buttons);
    // The buttons are made anew right after the row's text in the Tab order; the focus stays on the
    // button at the same place.
    std::vector<QWidget*> old;
    std::optional<std::size_t> focused;
    // takeAt() gives up the layout item but not its widget: the item is deleted here, and the
    // button is kept in old until the new ones stand.
    while (QLayoutItem* item = actions_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget->hasFocus()) focused = old.size();
            old.push_back(widget);
        }
        delete item;
    }
    std::vector<QWidget*> made;
    for (const HistoryButton& button : buttons_) {
        auto* tool = new QToolButton(this);
        tool->setAutoRaise(true);
        tool->setObjectName(qt(button.symbol));
        showSymbol(*tool, button.symbol,
                   button.accent ? palette().color(QPalette::Highlight) : secondaryColour(*this), 14);
        tool->setToolTip(qt(button.tooltip));
        tool->setAccessibleName(qt(button.accessibilityLabel));
        connect(tool, &QToolButton::clicked, this, [this, action = button.action] { run(action); });
        pressedByReturn(*tool);
        pointerAwareFocus(*tool);
        actions_->addWidget(tool);
        // A child added to a parent already on screen stays hidden until it is shown.
        tool->show();
        made.push_back(tool);
    }
    chainAfter(main_, made);
    // There may be fewer buttons than before: if the third of three had the focus and two are
    // made, min(2, 1) picks the second. With none made the focus is not set here.
    if (focused && !made.empty()) made[std::min(*focused, made.size() - 1)]->setFocus(Qt::OtherFocusReason);
    // One of them may be the sender of the click that led here: they go on the next turn.
    for (auto* widget : old) {
        // Hidden at once, so that the old buttons do not show beside the new ones until they are
        // deleted.
        widget->hide();
        widget->deleteLater();
    }
}

// The text area comes first, so the list is not empty and callers may use front() without a check.
std::vector<QWidget*> HistoryRow::stops() const {
    std::vector<QWidget*> stops{main_};
    for (int index = 0; index < actions_->count(); ++index) {
        if (QWidget* button = actions_->itemAt(index)->widget()) stops.push_back(button);
    }
    return stops;
}

std::vector<HistoryMenuItem> HistoryRow::menuItems() const { return content().menu; }

// Opening is left to the callback given by the row's maker; the other actions get the row's
// current entry.
void HistoryRow::run(HistoryAction action) {
    if (action == HistoryAction::open) {
        open_();
    } else {
        perform(model_, action, entry_);
    }
}

void HistoryRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    QFrame::update();
    QFrame::enterEvent(event);
}

void HistoryRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    QFrame::update();
    QFrame::leaveEvent(event);
}

void HistoryRow::paintEvent(QPaintEvent* event) {
    if (hovering_) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = palette().color(QPalette::WindowText);
        // A faint share of the text colour, 3.5 percent, so the tint follows a light or dark
        // palette.
        tint.setAlphaF(0.035);
        QPainterPath shape;
        shape.addRoundedRect(rect(), 7, 7);
        painter.fillPath(shape, tint);
    }
    QFrame::paintEvent(event);
}

void HistoryRow::contextMenuEvent(QContextMenuEvent* event) {
    // The row may go while its menu is open, the menu with it.
    auto* menu = new QMenu(this);
    // popup() returns at once, so the menu has to outlive this call; it deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const HistoryRowContent row = content();
    // A screen reader tells the menu by its name as it opens; without one, by the window it is in.
    menu->setAccessibleName(qt(row.name));
    for (const HistoryMenuItem& item : row.menu) {
        menu->addAction(qt(item.title), this, [this, action = item.action] { run(action); });
    }
    menu->popup(event->globalPos());
}

bool HistoryRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == main_) {
        // Only the left button opens the row; a right click is passed on, and the context menu
        // comes by an event of its own.
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            open_();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                open_();
                return true;
            }
        }
    }
    // Keys not taken above, such as Page Up, Page Down, Home and End, go on through main_ and the
    // row to HistoryRows::keyPressEvent().
    return QFrame::eventFilter(watched, event);
}

}  // namespace parlanto::app
