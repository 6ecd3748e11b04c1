/*
 * Lays out and paints a capsule whose controls depend on the state of the content set last.
 * setContent() stores the content, animates a changed level, then calls arrange(), which chooses
 * the visible children, sizes the view, places the row and renews the labels. The announcement
 * follows on a later turn of the event loop. capsuleRect() ties layout and painting together: it
 * reads the sizes of the status label and of the view, so both must be set before its position is
 * used.
 */
#include "Parlanto/Pill/PillView.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "Parlanto/Pill/PillButton.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

namespace {

constexpr int rowSpacing = 6;
// The view's size around a capsule of the fixed sizes: 8 pixels of margin on every side.
constexpr QSize viewSize(144, 44);
constexpr int margin = 8;
constexpr QSize stateButtonFrame(52, 24);
// The state button beside an error's words, and the words' room: lines of at most 260 pixels, as
// many as the whole status needs, with 4 pixels above and below them when they are more than one.
constexpr QSize errorButtonFrame(24, 24);
constexpr int statusTextWidthLimit = 260;
constexpr int statusTextPadding = 4;
constexpr int barCount = 9;
constexpr QSize buttonFrame(22, 24);
const QColor capsuleFill = QColor::fromRgbF(0.105f, 0.115f, 0.13f);
const QColor barFill = QColor::fromRgbF(0.91f, 0.94f, 0.93f);

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// The base size only: capsuleRect() widens, and where needed heightens, it for an error with
// words.
QSize pillCapsuleSize(PillState state) {
    if (state == PillState::recording) return {118, 28};
    if (state == PillState::processing) return {96, 28};
    return {52, 24};
}

// The sine gives neighbouring bars different heights. At level 0 they are all 4 high; at level 1,
// bar 0 is 9 high and bar 1 about 18.6, and no bar passes 19, which fits the meter's height of 20.
double levelBarHeight(int index, float level) {
    return (std::abs(std::sin(index * 1.3)) * 10 + 5) * level + 4;
}

// Depends on the wording of the status: a delay counts only while its text contains this word. The
// limit of 1140 is itself included.
bool recordingWarning(const PillContent& content) {
    return content.state == PillState::recording &&
           (content.elapsed >= 1140 || content.status.find("verzögert") != std::string::npos);
}

// Bars centred on a common middle line. It keeps no level of its own but reads the view's animated
// one at each paint, so the view must call update() on it after a change.
class PillView::LevelMeter : public QWidget {
public:
    LevelMeter(const PillView& view, QWidget* parent) : QWidget(parent), view_(view) { setFixedSize(40, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(barFill);
        constexpr double barWidth = 2, spacing = 2;
        // The bars take 9 * 2 + 8 * 2 = 34 pixels, so they start 3 pixels into the width of 40.
        double x = (width() - (barCount * barWidth + (barCount - 1) * spacing)) / 2;
        for (int index = 0; index < barCount; ++index, x += barWidth + spacing) {
            const double height = levelBarHeight(index, view_.shownLevel());
            painter.drawRoundedRect(QRectF(x, (this->height() - height) / 2, barWidth, height), 1, 1);
        }
    }

private:
    const PillView& view_;
};

// An indeterminate spinner of the smallest size, drawn in white.
class PillView::Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(20, 24);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, [this] {
            // Eight steps of 80 ms make a full turn in 640 ms.
            step_ = (step_ + 1) % 8;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so hiding it in arrange() also ends its
    // repaints.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        for (int spoke = 0; spoke < 8; ++spoke) {
            QColor colour = Qt::white;
            // Opacity rises clockwise from 0.25 at the spoke numbered step_ to 1 at the one just
            // before it. At step 0, spoke 0 gives 0.25 and spoke 7 gives 1. Adding 8 keeps the
            // remainder from going negative.
            colour.setAlphaF(0.25 + 0.75 * ((spoke - step_ + 8) % 8) / 7.0);
            painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -3), QPointF(0, -5.5));
            painter.rotate(45);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

// What a screen reader is told for a content; empty for states without controls.
std::string pillAnnouncement(const PillContent& content) {
    switch (content.state) {
    case PillState::recording:
        if (recordingWarning(content)) return content.status;
        return content.listening ? "Aufnahme läuft" : "Mikrofon startet";
    case PillState::processing:
    case PillState::success: return content.status;
    case PillState::error:
        // A problem that only repeats the status is not read twice.
        if (content.problem.empty() || content.problem == content.status) return content.status;
        return content.status + ": " + content.problem;
    default: return "";
    }
}

// The children have the view as parent, which deletes them with it. The meter merely stores its
// reference to the view here, because the view is still being built.
PillView::PillView(PillActions actions, bool reduceMotion, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      reduceMotion_(reduceMotion),
      meter_(new LevelMeter(*this, this)),
      spinner_(new Spinner(this)),
      stopButton_(new PillButton("stop.fill", "Aufnahme stoppen", 9, buttonFrame, this)),
      discardButton_(new PillButton("xmark", "Aufnahme verwerfen", 10, buttonFrame, this)),
      originalButton_(new PillButton("text.alignleft", "Originaltext verwenden", 11, buttonFrame, this)),
      cancelButton_(new PillButton("xmark", "Verarbeitung abbrechen", 10, buttonFrame, this)),
      stateButton_(new PillButton("", "", 11, stateButtonFrame, this)),
      statusText_(new QLabel(this)),
      announcement_(new Announcement(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(viewSize);
    statusText_->setFont(sizedFont(12));
    QPalette statusPalette = statusText_->palette();
    statusPalette.setColor(QPalette::WindowText, QColor::fromRgbF(0.93f, 0.94f, 0.95f));
    statusText_->setPalette(statusPalette);
    // Clicks on the words go to the view beneath, not to the label.
    statusText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    statusText_->setWordWrap(true);
    stopButton_->setAction([this] { actions_.stop(); });
    discardButton_->setAction([this] { actions_.cancel(); });
    originalButton_->setAction([this] { actions_.useOriginal(); });
    cancelButton_->setAction([this] { actions_.cancel(); });
    stateButton_->setAction([this] { actions_.openFromPill(); });
    levelAnimation_.setDuration(100);
    levelAnimation_.setEasingCurve(QEasingCurve::OutQuad);
    connect(&levelAnimation_, &QVariantAnimation::valueChanged, [this](const QVariant& value) {
        shownLevel_ = value.toFloat();
        meter_->update();
    });
    arrange();
}

// In the other states no capsule is painted and arrange() hides all the children.
bool PillView::showsControls() const {
    const auto state = content_.state;
    return state == PillState::recording || state == PillState::processing || state == PillState::success ||
           state == PillState::error;
}

bool PillView::showsStatusText() const { return content_.state == PillState::error && !content_.status.empty(); }

// The capsule centred in the view, or an empty rectangle without controls. A status label 200 wide
// gives 24 + 6 + 200 + 16 = 246. A label 24 high keeps the capsule at 24, while one 40 high makes
// it 48.
QRect PillView::capsuleRect() const {
    if (!showsControls()) return {};
    auto size = pillCapsuleSize(content_.state);
    if (showsStatusText()) {
        size.setWidth(errorButtonFrame.width() + rowSpacing + statusText_->width() + 2 * margin);
        if (statusText_->height() > size.height()) size.setHeight(statusText_->height() + 2 * statusTextPadding);
    }
    return {QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

void PillView::setContent(const PillContent& content) {
    // Compared before content_ is overwritten. Content that changes something else leaves a
    // running level animation alone.
    const bool levelChanged = content.level != content_.level;
    content_ = content;
    if (levelChanged) {
        levelAnimation_.stop();
        if (reduceMotion_) {
            shownLevel_ = content.level;
        } else {
            // Starts from the level drawn now, so a change in the middle of a run goes on without
            // a jump.
            levelAnimation_.setStartValue(shownLevel_);
            levelAnimation_.setEndValue(content.level);
            levelAnimation_.start();
        }
    }
    arrange();
    scheduleAnnouncement();
}

// Several contents set in one turn lead to one announcement, made from the last of them. The flag
// keeps a second timer from starting, and the timer is dropped if the view is destroyed first.
void PillView::scheduleAnnouncement() {
    if (announcing_) return;
    announcing_ = true;
    QTimer::singleShot(0, this, [this] {
        announcing_ = false;
        const auto text = QString::fromStdString(pillAnnouncement(content_));
        // Contents often differ only in level or time; the same words are not announced again.
        if (text != announcement_->text()) announcement_->announce(text);
    });
}

// The order matters: the status label gets its size first, then the view, whose size the capsule's
// position depends on, and only then are the items placed.
void PillView::arrange() {
    const auto state = content_.state;
    std::vector<QWidget*> row;
    if (state == PillState::recording) {
        // The spinner stands in for the meter until the microphone is listening.
        QWidget* indicator = content_.listening ? static_cast<QWidget*>(meter_) : spinner_;
        row = {indicator, stopButton_, discardButton_};
    }
    if (state == PillState::processing) row = {spinner_, originalButton_, cancelButton_};
    if (state == PillState::success || state == PillState::error) row = {stateButton_};
    const bool words = showsStatusText();
    stateButton_->setFixedSize(words ? errorButtonFrame : stateButtonFrame);
    if (words) {
        const QFontMetrics metrics(statusText_->font());
        const auto status = text(content_.status);
        // Measures the wrapped text: the width is that of the widest line, and the height grows
        // with the number of lines, since the 0 passed in does not limit it.
        const auto lines = metrics.boundingRect(QRect(0, 0, statusTextWidthLimit, 0), Qt::TextWordWrap, status);
        statusText_->setText(status);
        statusText_->setFixedSize(lines.width(), std::max(lines.height(), errorButtonFrame.height()));
        row.push_back(statusText_);
    }
    statusText_->setVisible(words);
    for (auto* child : {static_cast<QWidget*>(meter_), static_cast<QWidget*>(spinner_),
                        static_cast<QWidget*>(stopButton_), static_cast<QWidget*>(discardButton_),
                        static_cast<QWidget*>(originalButton_), static_cast<QWidget*>(cancelButton_),
                        static_cast<QWidget*>(stateButton_)}) {
        // Whatever is not in this state's row is hidden, so a new control must be added both to
        // this list and to a row.
        child->setVisible(std::find(row.begin(), row.end(), child) != row.end());
    }

    // Starts one gap below zero because the loop adds a gap with each item. A button of 24 and
    // words of 200 give 24 + 6 + 200 = 230, which leaves 8 on each side of a capsule of 246.
    int rowWidth = -rowSpacing;
    for (auto* item : row) rowWidth += item->width() + rowSpacing;
    // Room for the capsule and its margins, never less than the usual size.
    const int needed = showsControls() ? capsuleRect().width() + 2 * margin : 0;
    const int neededHeight = showsControls() ? capsuleRect().height() + 2 * margin : 0;
    // A capsule 246 wide makes the view 262 wide; a smaller one leaves it at 144.
    setFixedSize(std::max(viewSize.width(), needed), std::max(viewSize.height(), neededHeight));
    // Asked for again, since the new view size has moved the centre.
    const auto capsule = capsuleRect();
    int x = capsule.x() + (capsule.width() - rowWidth) / 2;
    for (auto* item : row) {
        item->move(x, capsule.y() + (capsule.height() - item->height()) / 2);
        x += item->width() + rowSpacing;
    }

    meter_->setAccessibleName(text("Aufnahme läuft, " + content_.durationLabel));
    spinner_->setAccessibleName(text(state == PillState::recording ? "Mikrofon startet" : content_.status));
    stateButton_->setSymbol(state == PillState::success ? "checkmark"
                            : state == PillState::error ? "exclamationmark.circle"
                                                        : "");
    stateButton_->setLabel(content_.actionLabel);
    // A recording warning takes the place of the action's label.
    setToolTip(showsControls() ? text(recordingWarning(content_) ? content_.status : content_.actionLabel) : QString());
    meter_->update();
    update();
}

void PillView::paintEvent(QPaintEvent*) {
    if (!showsControls()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn in by half a pixel so that the outline, 1 wide, stays inside the capsule's rectangle.
    const QRectF capsule = QRectF(capsuleRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = capsule.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(capsuleFill);
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(0.12 * 255)), 1));
    painter.drawRoundedRect(capsule, radius, radius);
}

}  // namespace parlanto::app
