/*
 * Runs the practice dictation page of the setup: the user starts a recording, watches the level,
 * and reads the recognised text. The constructor builds the widgets for all phases, and refresh()
 * picks the visible ones from the practice feedback, the pill state and the readiness flags.
 * Starting, stopping and copying go through the session, cancelling goes to the model, and their
 * effects return through the followed fields. Since the pill state also covers normal dictations,
 * the page checks the feedback to tell its own recording from another one.
 */
#include "Parlanto/Settings/PracticeStep.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Shell/DisabledReason.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {

namespace {

using Phase = core::PracticeFeedback::Phase;

// The result's text on a faint rounded card.
class ResultCard : public QLabel {
public:
    // Plain text is set explicitly because a QLabel otherwise guesses the format, and recognised
    // text that looks like markup would be rendered instead of shown as spoken.
    explicit ResultCard(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContentsMargins(12, 12, 12, 12);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

protected:
    // Draws the card first and lets QLabel put the text on top. The colour comes from the palette
    // at each paint, so the card follows a theme change.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = secondaryColour(palette());
        fill.setAlphaF(0.07);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 8, 8);
        // The base class opens its own painter on this widget, and only one may be active on a
        // paint device at a time, so this one has to end first.
        painter.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

// The model and session are kept as members, while the view is captured by reference for the
// microphone button. All three must outlive the page.
PracticeStep::PracticeStep(AppModel& model, SessionActions& session, SettingsView& view, QWidget* parent)
    : QWidget(parent), model_(model), session_(session) {
    auto* layout = verticalStack(*this, 14);
    title_ = new QLabel(this);
    title_->setFont(sizedFont(19, QFont::DemiBold));
    title_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(secondaryLabel(
        QString::fromUtf8("Sage zum Beispiel: „Dies ist ein kurzer Test der Spracherkennung.“ Nach zwei Sekunden "
                          "Sprechpause stoppt die Probe automatisch, spätestens nach 15 Sekunden. Der erkannte Text "
                          "erscheint hier; dein anderes Textfeld bleibt unverändert."),
        13, this));

    listening_ = new QWidget(this);
    auto* listeningLayout = new QVBoxLayout(listening_);
    listeningLayout->setContentsMargins(0, 0, 0, 0);
    // The symbol stays the same for the page's lifetime, so a local is enough. The text label goes
    // into a member because refresh() rewrites it with the running time.
    QLabel* micSymbol = nullptr;
    listeningLayout->addWidget(symbolRow(micSymbol, listeningText_, listening_));
    micSymbol->setPixmap(symbolPixmap("mic.fill", palette().color(QPalette::WindowText), 13));
    level_ = new QProgressBar(listening_);
    level_->setRange(0, 1000);
    level_->setTextVisible(false);
    level_->setMaximumWidth(250);
    listeningLayout->addWidget(level_);
    layout->addWidget(listening_);

    processing_ = new QWidget(this);
    auto* processingLayout = new QHBoxLayout(processing_);
    processingLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(processing_);
    // An empty range makes this a busy indicator, as the processing step has no known progress.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    processingLayout->addWidget(spinner);
    processingLayout->addWidget(new QLabel(QString::fromUtf8("Dein Satz wird verarbeitet …"), processing_));
    processingLayout->addStretch();
    layout->addWidget(processing_);

    // The returned layout has no parent until this call adopts it; its buttons already belong to
    // the page.
    layout->addLayout(makeButtons());

    messageRow_ = symbolRow(messageSymbol_, message_, this);
    layout->addWidget(messageRow_);
    earlierSuccess_ = secondaryLabel(QString::fromUtf8("Ein früherer Probetest war erfolgreich. Starte eine neue Probe, "
                                                      "um das aktuelle Ergebnis zu sehen."),
                                    13, this);
    layout->addWidget(earlierSuccess_);

    layout->addWidget(makeResult());

    microphone_ = new QPushButton("Mikrofon freigeben", this);
    // Does not ask for the permission itself but leads back to the permissions step, where the
    // request button is.
    connect(microphone_, &QPushButton::clicked, [&view] { view.setStep(SetupStep::permissions); });
    layout->addWidget(microphone_, 0, Qt::AlignLeft);
    QLabel* hourglass = nullptr;
    waitingRow_ = symbolRow(hourglass, waiting_, this);
    hourglass->setPixmap(symbolPixmap("hourglass", secondaryColour(palette()), 13));
    useSecondaryText(*waiting_);
    layout->addWidget(waitingRow_);
    layout->addStretch();

    // The level and the elapsed time change while recording, so refresh() can run many times in a
    // row. It should only update existing widgets and stay cheap.
    follow(model_.practiceFeedback, *this, [this](const auto&) { refresh(); });
    follow(model_.state, *this, [this](const auto&) { refresh(); });
    follow(model_.level, *this, [this](const auto&) { refresh(); });
    follow(model_.elapsed, *this, [this](const auto&) { refresh(); });
    follow(model_.document, *this, [this](const auto&) { refresh(); });
    for (auto* field : {&model_.captureReady, &model_.modelsReady, &model_.microphoneGranted, &model_.downloading}) {
        follow(*field, *this, [this](const auto&) { refresh(); });
    }
    // Needed for a correct first view; up to here the sections are all set to be shown and the
    // title is empty.
    refresh();
}

// Builds everything that appears only with a result under one parent, result_, so one visibility
// switch covers the heading, the copy button, the card and the fallback note.
QWidget* PracticeStep::makeResult() {
    result_ = new QWidget(this);
    auto* resultLayout = new QVBoxLayout(result_);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    auto* header = new FoldingRow;
    resultHeading_ = new QLabel(result_);
    resultHeading_->setFont(sizedFont(13, QFont::DemiBold));
    resultHeading_->setWordWrap(true);
    header->addWidget(resultHeading_);
    header->addStretch();
    auto* copy = new QPushButton("Kopieren", result_);
    // The session does the copying and gets no text from here, so what lands on the clipboard does
    // not depend on this label.
    connect(copy, &QPushButton::clicked, [this] { session_.copyPracticeResult(); });
    header->addWidget(copy);
    resultLayout->addLayout(header);
    resultText_ = new ResultCard(result_);
    resultLayout->addWidget(resultText_);
    QLabel* infoSymbol = nullptr;
    QLabel* fallbackText = nullptr;
    fallback_ = symbolRow(infoSymbol, fallbackText, result_);
    infoSymbol->setPixmap(symbolPixmap("info.circle", secondaryColour(palette()), 13));
    fallbackText->setText("Die Optimierung war nicht verfügbar. Angezeigt wird der Originaltext.");
    useSecondaryText(*fallbackText);
    resultLayout->addWidget(fallback_);
    return result_;
}

QLayout* PracticeStep::makeButtons() {
    auto* buttons = new FoldingRow;
    primary_ = new QPushButton(this);
    useProminentStyle(*primary_);
    // One button serves two purposes, and the phase is read at click time. Only the recording
    // phase means stop; any other phase starts a new practice, and refresh() disables the button
    // when a start is not possible.
    connect(primary_, &QPushButton::clicked, [this] {
        if (model_.practiceFeedback->phase() == Phase::recording) {
            session_.stop();
        } else {
            session_.startPractice();
        }
    });
    buttons->addWidget(primary_);
    cancel_ = new QPushButton("Abbrechen", this);
    connect(cancel_, &QPushButton::clicked, [this] { model_.cancel(); });
    // The shortcut works throughout the window, not just with focus on this page. Without the
    // check, Escape would also call cancel() when no practice is active, for instance during a
    // normal dictation.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, [this] {
        if (model_.practiceFeedback->isActive()) model_.cancel();
    });
    buttons->addWidget(cancel_);
    buttons->addStretch();
    return buttons;
}

void PracticeStep::refresh() {
    const auto& feedback = model_.practiceFeedback.get();
    const auto phase = feedback.phase();
    // This state does not say whose recording is running. During the practice's own recording
    // feedback.isActive() keeps the primary button enabled, because it is then the way to stop.
    const auto state = model_.state.get();
    title_->setText(phase == Phase::recognized ? "Diktat erkannt" : QString::fromUtf8("Ein Satz genügt"));

    listening_->setVisible(phase == Phase::recording);
    // The phase can already be recording before the microphone delivers, so the invitation to
    // speak waits for captureReady.
    listeningText_->setText(model_.captureReady.get()
                                ? QString::fromUtf8("Ich höre zu · ") + QString::fromStdString(model_.durationLabel())
                                : QString::fromUtf8("Mikrofon wird gestartet …"));
    // Scales the level to the bar's 0 to 1000: 0.25 gives 250, and a peak of 1.3 is clamped and
    // gives 1000.
    level_->setValue(static_cast<int>(std::clamp(model_.level.get(), 0.0f, 1.0f) * 1000));
    processing_->setVisible(phase == Phase::processing);

    // Idle is the only phase with the first-time wording; processing, recognised and cancelled
    // phases among others all offer another try.
    primary_->setText(phase == Phase::recording ? "Jetzt stoppen"
                      : phase == Phase::idle    ? "Probediktat starten"
                                                : "Noch einmal testen");
    cancel_->setVisible(feedback.isActive());

    messageRow_->setVisible(!feedback.message().empty());
    message_->setText(QString::fromStdString(feedback.message()));
    const auto messageColour = phase == Phase::recognized ? successColour : palette().color(QPalette::WindowText);
    setTextColour(*message_, messageColour);
    // Phases other than recognized and cancelled fall through to the exclamation mark, even when
    // nothing went wrong. That stays unseen as long as the message is empty, since the row is then
    // hidden.
    showSymbol(*messageSymbol_,
               phase == Phase::recognized  ? "checkmark.circle"
               : phase == Phase::cancelled ? "xmark.circle"
                                           : "exclamationmark.circle",
               messageColour, 13);

    const auto& result = feedback.result();
    // Reminds of a past success only while idle and without a result, so it never stands beside
    // the outcome of a new attempt.
    earlierSuccess_->setVisible(!result && phase == Phase::idle && model_.practiceComplete());
    result_->setVisible(result.has_value());
    // Without a result the labels keep their old text, which does no harm because result_ has just
    // been hidden.
    if (result) {
        resultHeading_->setText(result->isComplete ? "Erkannter Text" : "Erkannter Teiltext");
        resultText_->setText(QString::fromStdString(result->text));
        fallback_->setVisible(result->usedFallback);
    }

    const bool microphone = model_.microphoneGranted.get();
    // The permission comes first: with neither microphone nor models, only this button shows, and
    // the waiting row follows once access is granted.
    microphone_->setVisible(!microphone);
    waitingRow_->setVisible(microphone && !model_.modelsReady.get());
    // Set even while the row is hidden, and before the call below, which reads this label as the
    // reason for a disabled button. With the microphone granted and the models missing, the reason
    // is this text; without the microphone, it is that button's label. When another dictation is
    // the obstacle, the reason is empty.
    waiting_->setText(model_.downloading.get()
                          ? QString::fromUtf8("Die Probe ist möglich, sobald die Modelle geladen sind.")
                          : QString::fromUtf8("Lade zuerst die Modelle im Schritt „Modelle“."));
    // A normal dictation that records keeps the practice from starting.
    enableOrTellWhy(*primary_,
                    model_.modelsReady.get() && microphone && state != PillState::processing &&
                        !(state == PillState::recording && !feedback.isActive()),
                    !microphone ? microphone_->text() : !model_.modelsReady.get() ? waiting_->text() : QString());
}

}  // namespace parlanto::app
