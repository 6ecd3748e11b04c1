/*
 * Builds the onboarding page once and from then on only updates it: the constructor creates every
 * widget, and refresh() derives texts, visibility and enabled states from the model and from the
 * step that the settings view holds. Clicks on an indicator or on the navigation buttons go to the
 * view or the session; the selected step is not kept here. What the primary button does is worked
 * out in refresh() and kept in primaryChoice_ for the click. Step content comes from outside
 * through stepPage(), and placeNavigationAfterSteps() has to run after it is in.
 */
#include "Parlanto/Settings/SetupSteps.hpp"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/SwitchoverStep.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/Contrast.hpp"
#include "Parlanto/Shell/DisabledReason.hpp"
#include "Parlanto/Shell/FocusChain.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {

namespace {

using Phase = core::PracticeFeedback::Phase;

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// The spacing between the rows of a step's content.
int stepSpacing(SetupStep step) {
    switch (step) {
    case SetupStep::models: return 16;
    case SetupStep::language: return 12;
    case SetupStep::permissions: return 18;
    default: return 14;
    }
}

// Callers rely on an empty result to recognise the first step (offset -1) and the last one (offset
// 1).
std::optional<SetupStep> neighbour(SetupStep step, int offset) { return setupStep(static_cast<int>(step) + offset); }

}  // namespace

std::string shortTitle(SetupStep step) {
    switch (step) {
    case SetupStep::models: return "Modelle";
    case SetupStep::wispr: return "Wispr Flow";
    case SetupStep::language: return "Sprache";
    case SetupStep::permissions: return "Freigaben";
    case SetupStep::practice: return "Probediktat";
    case SetupStep::switchover: return "Wechsel";
    }
    // Reached only by a value that matches no case. With no default in the switch, the compiler
    // can warn when a step is added without a title.
    return "";
}

// The enumerators' values are the order of the steps counted from 0; neighbour() calculates with
// the same values, so reordering them changes both the numbers shown and the navigation.
int stepNumber(SetupStep step) { return static_cast<int>(step) + 1; }

SetupPrimaryButton setupPrimaryButton(SetupStep step, Phase phase, std::optional<SetupStep> pending,
                                      bool canComplete) {
    // A recognized practice dictation breaks the step order: the button leads straight to the step
    // still pending instead of the next one. With nothing pending, goesTo is empty, and a click
    // completes the setup.
    if (step == SetupStep::practice && phase == Phase::recognized) {
        if (pending == SetupStep::permissions) return {"Bedienungshilfen freigeben", true, pending};
        if (pending == SetupStep::switchover) return {"Weiter zum Wispr-Flow-Wechsel", true, pending};
        return {"Zum Diktieren", true, pending};
    }
    // Only the last step has no next one. There the button finishes the setup, so it alone depends
    // on canComplete.
    if (const auto next = neighbour(step, 1)) return {"Weiter", true, next};
    return {"Einrichtung abschließen", canComplete, std::nullopt};
}

// One step of the row: a round badge with the number (or a checkmark once done) over the title.
class SetupSteps::StepIndicator : public QAbstractButton {
public:
    StepIndicator(SetupStep step, QWidget* parent) : QAbstractButton(parent), step_(step) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Badge of 26, gap of 6 and one line of the title's font. paintEvent() draws with the same
        // measures, so they have to change together.
        setMinimumHeight(26 + 6 + QFontMetrics(sizedFont(10)).height());
    }
    // The badge is only painted, so screen readers learn through the accessible name whether the
    // step is done. update() is needed because the two flags have no effect until the next paint.
    void setState(bool done, bool selected) {
        done_ = done;
        selected_ = selected;
        updateAccessibleName(*this, QString::fromStdString("Schritt " + std::to_string(stepNumber(step_)) + ": " +
                                                           shortTitle(step_) + (done ? ", erledigt" : "")));
        update();
    }
    // A finished step shows its number again while it is selected; the checkmark returns once
    // another step is selected.
    bool showsCheckmark() const { return done_ && !selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centred at the top: in a width of 80 the badge spans x from 27 to 53.
        const QRectF badge(width() / 2.0 - 13, 0, 26, 26);
        QColor fill = secondaryColour(palette());
        fill.setAlphaF(0.1);
        QColor ink = palette().color(QPalette::WindowText);
        const auto window = palette().color(QPalette::Window);
        if (selected_) {
            fill = palette().color(QPalette::Highlight);
            ink = readableOn(palette().color(QPalette::HighlightedText), fill);
        } else if (done_) {
            // This fill is translucent, so the ink is chosen against the fill blended with the
            // window colour, which is what lies behind the mark on screen.
            fill = successColour;
            fill.setAlphaF(0.16);
            // The check mark's thin strokes come out lighter than their colour: drawn as text is.
            ink = readableOn(successColour, over(fill, window));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(badge);
        if (showsCheckmark()) {
            const auto mark = symbolPixmap("checkmark", ink, 11);
            // The pixmap may hold more pixels than its size on screen. On a display with a scale
            // of 2, centring by raw pixels would shift the mark up and left.
            const auto size = mark.deviceIndependentSize();
            painter.drawPixmap(badge.center() - QPointF(size.width() / 2, size.height() / 2), mark);
        } else {
            painter.setPen(ink);
            painter.setFont(sizedFont(12, QFont::DemiBold));
            painter.drawText(badge, Qt::AlignCenter, QString::number(stepNumber(step_)));
        }
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(sizedFont(10));
        painter.drawText(QRectF(0, 32, width(), height() - 32), Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromStdString(shortTitle(step_)));
    }

private:
    SetupStep step_;
    bool done_ = false;
    bool selected_ = false;
};

// Widgets appear in the order they are added to the layout. refresh() uses every widget and both
// step maps, so the subscriptions and the first call come after all of them exist.
SetupSteps::SetupSteps(AppModel& model, SessionActions& session, SettingsView& view, QWidget* parent)
    : QWidget(parent), model_(model), session_(session), view_(view) {
    auto* layout = verticalStack(*this, 24);
    auto* heading = new QLabel("Dein Rechner, deine Stimme.", this);
    heading->setFont(sizedFont(18, QFont::DemiBold));
    heading->setWordWrap(true);
    layout->addWidget(heading);

    completed_ = new QWidget(this);
    auto* completedRow = new FoldingRow(completed_);
    completedRow->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel(completed_);
    showSymbol(*check, "checkmark.circle", successColour, 13);
    completedRow->addWidget(check);
    auto* done = new QLabel("Einrichtung abgeschlossen. Der erfolgreiche Probetest ist bestätigt.", completed_);
    setTextColour(*done, successColour);
    completedRow->addWidget(done);
    toDictation_ = new QPushButton("Zum Diktieren", completed_);
    connect(toDictation_, &QPushButton::clicked, [this] { view_.showSection(SettingsSection::dictation); });
    completedRow->addWidget(toDictation_);
    completedRow->addStretch();
    layout->addWidget(completed_);
    pendingText_ = new QLabel(QString::fromUtf8(
                                  "Starte den Download, dann richtest du den Rest ein, während die Modelle laden."),
                              this);
    pendingText_->setWordWrap(true);
    useSecondaryText(*pendingText_);
    layout->addWidget(pendingText_);

    auto* indicators = new QHBoxLayout;
    indicators->setSpacing(6);
    for (auto step : allSetupSteps) {
        auto* indicator = new StepIndicator(step, this);
        connect(indicator, &QAbstractButton::clicked, [this, step] { view_.setStep(step); });
        indicators_[step] = indicator;
        indicators->addWidget(indicator);
    }
    layout->addLayout(indicators);

    download_ = new QWidget(this);
    auto* downloadRow = new QHBoxLayout(download_);
    downloadRow->setContentsMargins(0, 0, 0, 0);
    downloadRow->setSpacing(10);
    downloadBar_ = new QProgressBar(download_);
    // Thousandths of the download: refresh() turns a fraction of 0.25 into 250.
    downloadBar_->setRange(0, 1000);
    downloadBar_->setTextVisible(false);
    downloadBar_->setMaximumWidth(220);
    downloadRow->addWidget(downloadBar_);
    downloadLabel_ = new QLabel(download_);
    downloadLabel_->setFont(sizedFont(11));
    useSecondaryText(*downloadLabel_);
    downloadRow->addWidget(downloadLabel_);
    downloadRow->addStretch();
    layout->addWidget(download_);
    layout->addWidget(divider(this));
    // Every step gets its page up front, and refresh() merely shows one of them. Content put into
    // a page therefore survives moving between steps.
    for (auto step : allSetupSteps) {
        auto* page = new QWidget(this);
        stepWidgets_[step] = page;
        stepPages_[step] = verticalStack(*page, stepSpacing(step));
        layout->addWidget(page);
    }
    layout->addWidget(divider(this));

    auto* bar = new FoldingRow;
    back_ = new QPushButton(QString::fromUtf8("Zurück"), this);
    connect(back_, &QPushButton::clicked, [this] {
        // refresh() hides the button on the first step; the check keeps an absent neighbour from
        // being dereferenced regardless.
        if (const auto previous = neighbour(view_.step(), -1)) view_.setStep(*previous);
    });
    bar->addWidget(back_);
    bar->addStretch();
    primary_ = new QPushButton(this);
    useProminentStyle(*primary_);
    connect(primary_, &QPushButton::clicked, [this] {
        // The choice made when the bar was drawn, as the user saw it.
        if (primaryChoice_.goesTo) {
            view_.setStep(*primaryChoice_.goesTo);
        } else {
            session_.completeSetup();
        }
    });
    bar->addWidget(primary_);
    layout->addLayout(bar);
    layout->addStretch();

    // The braced list works only because these fields share one type; the fields below have other
    // types and need their own calls. The view's step is not followed, so whoever changes it has
    // to call refresh().
    for (auto* field : {&model_.modelsReady, &model_.microphoneGranted, &model_.accessibilityGranted,
                        &model_.wisprRunning, &model_.downloading}) {
        follow(*field, *this, [this](const auto&) { refresh(); });
    }
    follow(model_.document, *this, [this](const auto&) { refresh(); });
    follow(model_.downloadFraction, *this, [this](const auto&) { refresh(); });
    follow(model_.downloadLabel, *this, [this](const auto&) { refresh(); });
    follow(model_.practiceFeedback, *this, [this](const auto&) { refresh(); });
    refresh();
}

// Throws std::out_of_range for a step that is not in allSetupSteps.
QAbstractButton& SetupSteps::indicator(SetupStep step) { return *indicators_.at(step); }

void SetupSteps::placeNavigationAfterSteps() {
    // After the last of all steps' controls: only one step shows at a time.
    QWidget* last = nullptr;
    // Walks the focus chain backwards. If it ends with a step's field, "Zurück" and the primary
    // button, the walk passes both buttons and stops at the field.
    for (auto* candidate = lastFocusableIn(*this); candidate; candidate = focusableBefore(*candidate)) {
        const bool inStep = std::ranges::any_of(stepWidgets_, [&](const auto& page) { return page.second->isAncestorOf(candidate); });
        if (inStep) {
            last = candidate;
            break;
        }
        // The chain continues beyond this widget. Once the walk has left it, no step has a
        // focusable control and last stays null.
        if (!isAncestorOf(candidate)) break;
    }
    chainAfter(last, {back_, primary_});
}

void SetupSteps::refresh() {
    const auto step = view_.step();
    const bool complete = model_.document->settings.onboardingComplete;
    completed_->setVisible(complete);
    // Inside completed_, so it also needs a completed setup to show. It is left out on the
    // practice step, where the primary button can carry the same title.
    toDictation_->setVisible(step != SetupStep::practice);
    pendingText_->setVisible(!complete);
    for (auto each : allSetupSteps) {
        // Badge and page are set from the same comparison, so the highlighted indicator and the
        // visible page cannot disagree.
        indicators_.at(each)->setState(model_.setupStepDone(each), each == step);
        stepWidgets_.at(each)->setVisible(each == step);
    }
    download_->setVisible(model_.downloading.get() && step != SetupStep::models);
    // Clamped first, so a fraction of 1.3 gives 1000 and stays within the bar's range.
    downloadBar_->setValue(static_cast<int>(std::clamp(model_.downloadFraction.get(), 0.0, 1.0) * 1000));
    downloadLabel_->setText(QString::fromStdString(model_.downloadLabel.get()));
    back_->setVisible(neighbour(step, -1).has_value());
    const auto pending = model_.pendingSetupStep();
    primaryChoice_ = setupPrimaryButton(step, model_.practiceFeedback->phase(), pending, model_.canCompleteSetup());
    primary_->setText(QString::fromStdString(primaryChoice_.title));
    // Asked for on every step, not just the last, so the sentence may also be built while the
    // button is enabled.
    const auto missing = missingSetupItems(model_);
    enableOrTellWhy(*primary_, primaryChoice_.enabled,
                    missing ? QString::fromStdString("Zum Abschluss fehlt noch: " + missing->first + ".") : QString());
}

}  // namespace parlanto::app
