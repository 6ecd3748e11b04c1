/*
 * Builds and paints a movable panel that shows either a dictated text or the reason for a failure,
 * and tells its owner whether someone is occupied with it. Display state comes in whole through
 * setContent, which stores it and updates the widgets; clicks and shortcuts go out through the
 * callbacks in actions_. Pointer, focus, screen reader and window exposure each keep a flag of
 * their own, and reportReading joins these into the one value passed to actions_.hover.
 * Announcements and copying read the stored content, so setContent has to come before them.
 */
#include "Parlanto/Pill/RecoveryView.hpp"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Parlanto/Pill/FeedbackCloseButton.hpp"
#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/Shell/AccessibilityStatus.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "Parlanto/Shell/SymbolButton.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "ParlantoCore/Contracts/Shortcut.hpp"

namespace parlanto::app {

namespace {

QString qText(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Creates the widgets first and the layout after them, and ends with setContent on the default
// content, which touches nearly every widget and so must stay last. The callbacks are called
// without a check for empty, so close, hover and the others must all be set.
RecoveryView::RecoveryView(RecoveryActions actions, bool reduceMotion, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    const auto secondary = secondaryColour(palette());
    copyButton_ = new SymbolButton("doc.on.clipboard", 15, QSize(24, 26), palette().color(QPalette::WindowText), this);
    copyButton_->setAccessibleName("Diktat in die Zwischenablage kopieren");
    copyButton_->setShortcut(QKeySequence("Ctrl+C"));
    connect(copyButton_, &QAbstractButton::clicked, [this] { copy(); });

    failureSymbol_ = new QLabel(this);
    failureSymbol_->setFixedSize(24, 26);
    failureSymbol_->setAlignment(Qt::AlignCenter);
    failureSymbol_->setPixmap(symbolPixmap("exclamationmark.circle", secondary, 15));

    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(sizedFont(13, QFont::DemiBold));
    title_->setWordWrap(true);
    // Wrapped titles get at most two lines of height.
    title_->setMaximumHeight(QFontMetrics(title_->font()).lineSpacing() * 2);

    recentMenu_ = new QMenu(this);
    recentResults_ = new QToolButton(this);
    recentResults_->setFixedSize(26, 26);
    recentResults_->setAutoRaise(true);
    recentResults_->setIcon(symbolIcon("clock.arrow.circlepath", palette().color(QPalette::WindowText), 13));
    recentResults_->setMenu(recentMenu_);
    recentResults_->setPopupMode(QToolButton::InstantPopup);
    recentResults_->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    recentResults_->setAccessibleName("Letzte Ergebnisse");
    recentResults_->setToolTip(QString::fromUtf8("Die letzten fünf Diktate, nur bis zum Beenden gespeichert."));

    undoButton_ = new SymbolButton("arrow.uturn.backward", 13, QSize(26, 26), secondary, this);
    undoButton_->setAccessibleName("Vorherige Zwischenablage wiederherstellen");
    undoButton_->setToolTip(QString::fromUtf8("Rückgängig: vorherige Zwischenablage wiederherstellen"));
    undoButton_->setShortcut(QKeySequence("Ctrl+Z"));
    connect(undoButton_, &QAbstractButton::clicked, [this] { actions_.undoCopy(); });

    closeButton_ = new FeedbackCloseButton(reduceMotion, this);
    connect(closeButton_, &QAbstractButton::clicked, [this] { actions_.close(); });
    for (QWidget* control : {static_cast<QWidget*>(copyButton_), static_cast<QWidget*>(undoButton_),
                             static_cast<QWidget*>(closeButton_)}) {
        pointerAwareFocus(*control);
    }
    // A QShortcut works for the whole window by default, so Escape closes the panel whichever of
    // its widgets has the focus.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, [this] { actions_.close(); });

    // `now` is null when the focus leaves the application, which counts as outside. Focus arriving
    // once clears unreached_ for good; its leaving again does not bring the wait back. With `this`
    // as context the connection ends with the view, although qApp lives on.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        focusInside_ = now && isAncestorOf(now);
        if (focusInside_) unreached_ = false;
        reportReading();
    });

    announcement_ = new Announcement(this);
    accessibility_ = new AccessibilityStatus(this);

    cause_ = new QLabel(this);
    cause_->setTextFormat(Qt::PlainText);
    cause_->setWordWrap(true);
    cause_->setFont(sizedFont(12));
    useSecondaryText(*cause_);

    // Made without a parent because setWidget below hands the label to the scroll area, which then
    // owns it.
    text_ = new QLabel;
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    textArea_ = new QScrollArea(this);
    textArea_->setWidget(text_);
    // The label takes the width of the viewport, so long lines wrap and only vertical scrolling is
    // needed.
    textArea_->setWidgetResizable(true);
    textArea_->setFrameShape(QFrame::NoFrame);
    textArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The text itself takes the focus for reading and selecting; its frame is no stop of its own.
    textArea_->setFocusPolicy(Qt::NoFocus);
    // setWidget switches on the label's background filling, so both calls must follow it for the
    // panel's own painted background to show through.
    textArea_->viewport()->setAutoFillBackground(false);
    text_->setAutoFillBackground(false);

    auto* header = new QHBoxLayout;
    header->setSpacing(9);
    header->addWidget(failureSymbol_);
    header->addWidget(copyButton_);
    header->addWidget(title_, 1);
    header->addSpacing(4);
    header->addWidget(recentResults_);
    header->addWidget(undoButton_);
    header->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    layout->addLayout(header);
    layout->addWidget(cause_);
    layout->addWidget(textArea_);
    layout->addStretch();
    setContent(content_);
}

// Applies a complete content, so a field left at its default hides or resets its part. A failure
// title decides the mode: the symbol takes the copy button's place in the header, and the text
// area carries the reason instead of the result.
void RecoveryView::setContent(const RecoveryContent& content) {
    content_ = content;
    const bool failure = content.failureTitle.has_value();
    const bool hasResult = content.resultID.has_value();

    failureSymbol_->setVisible(failure);
    copyButton_->setVisible(!failure);
    copyButton_->setEnabled(hasResult);
    copyButton_->setToolTip(content.hasCopy ? qText("Text ist kopiert. Mit " + core::Shortcut::paste.label() + " einfügen.")
                                            : QString::fromUtf8("Diktat in die Zwischenablage kopieren"));

    // Set at every tick of the countdown: what did not change is not told again.
    if (title_->text() != qText(content.title)) title_->setText(qText(content.title));
    // The accessible description serves as the record of what was last set, because the tooltip
    // holds a converted form of the same text.
    if (title_->accessibleDescription() != qText(content.details)) {
        title_->setToolTip(plainToolTip(qText(content.details)));
        title_->setAccessibleDescription(qText(content.details));
    }

    // Clearing deletes the old actions together with their connections, so the menu can be rebuilt
    // at each call without clicks firing twice.
    recentMenu_->clear();
    for (std::size_t index = 0; index < content.results.size(); ++index) {
        // Copied into the handler, as the list may have been replaced by the time an entry is
        // chosen.
        const auto id = content.results[index];
        connect(recentMenu_->addAction(QString::number(index + 1) + ". Ergebnis"), &QAction::triggered,
                [this, id] { actions_.showResult(id); });
    }
    // With a single result there is no other one to switch to, so the menu appears from two on.
    recentResults_->setVisible(!failure && !content.transient && content.results.size() >= 2);
    undoButton_->setVisible(content.canUndo);
    closeButton_->setCountdown(content.countdownRemaining, content.countdownPaused);

    // Why a shown text was not inserted; a failure's reason is its text.
    cause_->setVisible(!failure && hasResult && !content.reason.empty());
    cause_->setText(qText(content.reason));
    textArea_->setVisible(failure || hasResult);
    // The height is given by the content; text that needs more scrolls inside it.
    textArea_->setFixedHeight(content.textHeight);
    if (failure) {
        text_->setText(qText(content.reason));
        text_->setFont(sizedFont(12));
        text_->setContentsMargins(0, 0, 0, 0);
        useSecondaryText(*text_);
    } else {
        text_->setText(qText(content.resultText));
        text_->setFont(sizedFont(13));
        text_->setContentsMargins(0, 3, 0, 3);
        setTextColour(*text_, palette().color(QPalette::WindowText));
    }
}

// Speaks the title and the first line of the stored content: title "Fertig" with text
// "Hallo\nWelt" gives "Fertig: Hallo". Without a line break find returns npos and the whole text
// is taken; a text that begins with a line break leaves only the title.
void RecoveryView::announce() {
    // The keyboard is in the panel already: a screen reader reads what it meets there.
    if (focusInside_) return;
    const auto& text = content_.failureTitle ? content_.reason : content_.resultText;
    const auto firstLine = qText(text.substr(0, text.find('\n'))).trimmed();
    const auto told = firstLine.isEmpty() ? qText(content_.title) : qText(content_.title) + ": " + firstLine;
    // Once while the panel stays up, however often it is brought forward.
    if (announcement_->isVisible() && announcement_->text() == told) return;
    announcement_->announce(told);
    // Whoever hears it gets the time to come to it: the countdown waits until the focus has been
    // inside once. The desktop's accessibility being on says nothing of a listener: this
    // application switches it on itself to read other applications' fields.
    unreached_ = accessibility_->screenReaderRunning();
    reportReading();
}

// Turns the shown result's identifier into its position, since copyResult takes an index: the
// third entry gives 2. A result that is no longer in the list is not copied.
void RecoveryView::copy() {
    if (!content_.resultID) return;
    const auto found = std::find(content_.results.begin(), content_.results.end(), *content_.resultID);
    if (found != content_.results.end()) actions_.copyResult(static_cast<int>(found - content_.results.begin()));
}

void RecoveryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the one pixel outline on pixel centres: at a width of 300 it runs
    // from 0.5 to 299.5 and covers whole pixels at both edges instead of being cut off.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(palette().color(QPalette::Window));
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.08);
    painter.setPen(QPen(outline, 1));
    painter.drawRoundedRect(area, 14, 14);
}

// The position stays until the next call replaces it, also across hiding, and must be set before
// the enter event that is to be compared with it.
void RecoveryView::placed(QPoint pointer) { placedUnder_ = pointer; }

void RecoveryView::enterEvent(QEnterEvent* event) {
    // Come up or moved under a pointer at rest, the panel is not what the user went to: the pointer
    // counts once it moves.
    if (placedUnder_ && event->globalPosition().toPoint() == *placedUnder_) {
        watchPointerMoves(true);
        return;
    }
    pointerArrived();
}

void RecoveryView::leaveEvent(QEvent*) {
    watchPointerMoves(false);
    pointerInside_ = false;
    reportReading();
}

// A window already exposed needs no wait. Otherwise coming_ holds the reading state until
// eventFilter sees the first expose with the window really on screen.
void RecoveryView::showEvent(QShowEvent*) {
    QWindow* panel = window()->windowHandle();
    if (panel->isExposed()) return;
    coming_ = true;
    panel->installEventFilter(this);
    reportReading();
}

// Drops every reason to wait except the focus, which the focusChanged handler keeps up to date.
// With coming_ cleared, an expose that arrives later changes nothing.
void RecoveryView::hideEvent(QHideEvent*) {
    watchPointerMoves(false);
    pointerInside_ = false;
    unreached_ = false;
    coming_ = false;
    reportReading();
}

// The pointer over the panel holds it only while it is there: whoever a screen reader told of the
// panel is still waited for once a pointer has passed over it.
void RecoveryView::pointerArrived() {
    watchPointerMoves(false);
    pointerInside_ = true;
    reportReading();
}

void RecoveryView::watchPointerMoves(bool on) {
    // Keeps installing and removing paired, so callers may switch off without knowing whether
    // watching was on. The filter sees the events of the entire application and is therefore kept
    // only while a resting pointer is in question.
    if (on == watchingMoves_) return;
    watchingMoves_ = on;
    // A move over a part of the panel goes to that part, which does not track the pointer.
    if (on) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

// Serves two registrations: the panel's window while it waits for exposure, and the application
// while pointer moves are watched. With both active the same expose can come twice; coming_ is
// false by the second time. Returning false lets every event go on to its receiver.
bool RecoveryView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == window()->windowHandle()) {
        if (coming_ && window()->windowHandle()->isExposed()) {
            coming_ = false;
            watched->removeEventFilter(this);
            reportReading();
        }
        return false;
    }
    // Receivers that are not widgets cast to null, which isAncestorOf answers with false. The type
    // is tested first, so the cast to QMouseEvent is valid. A move event at the remembered
    // position still counts as rest.
    if (event->type() == QEvent::MouseMove && (watched == this || isAncestorOf(qobject_cast<QWidget*>(watched))) &&
        static_cast<QMouseEvent*>(event)->globalPosition().toPoint() != placedUnder_) {
        pointerArrived();
    }
    return false;
}

// Calls hover only when the joined value changes: if the focus enters while the pointer is inside,
// and the pointer then leaves, nothing is sent until the focus goes too. reading_ is set before
// the call, so a callback that leads back here finds the new state.
void RecoveryView::reportReading() {
    const bool reading = pointerInside_ || focusInside_ || unreached_ || coming_;
    if (reading == reading_) return;
    reading_ = reading;
    actions_.hover(reading);
}

// The panel moves when its background is dragged.
void RecoveryView::mousePressEvent(QMouseEvent* event) {
    // Remembers where in the window the drag took hold: pointer at (500, 300) and window at (400,
    // 250) give (100, 50), so a move to (510, 300) puts the window at (410, 250).
    dragOffset_ = event->globalPosition().toPoint() - window()->pos();
}

void RecoveryView::mouseMoveEvent(QMouseEvent* event) {
    // Move events carry the held buttons in buttons(); a drag with another button leaves the panel
    // where it is.
    if (event->buttons() & Qt::LeftButton) window()->move(event->globalPosition().toPoint() - dragOffset_);
}

}  // namespace parlanto::app
