/*
 * Builds the dictation page once in the constructor and afterwards only changes texts, colours,
 * visibility and layout directions. The constructor takes the ready-made shortcut and language
 * widgets, sets the Tab order and follows the model's fields; a change in a followed field leads
 * to refresh(), which reads the whole state again instead of updating one part. resizeEvent()
 * works apart from that and decides from the width alone how the two box layouts run. The two
 * buttons hand over to other sections through the settings view.
 */
#include "Parlanto/Settings/DictationSection.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/ShortcutSettings.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/FocusChain.hpp"
#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {

namespace {

constexpr int shortcutsMinimum = 330;
constexpr int languagesMinimum = 300;
constexpr int pairSpacing = 28;
const QColor orange(255, 149, 0);

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

}  // namespace

// Ready wins over preparing: (true, true) gives "Modelle geladen", (false, true) "Modelle laden …"
// and (false, false) "Modelle fehlen".
std::string modelsReadinessTitle(bool modelsReady, bool preparing) {
    if (modelsReady) return "Modelle geladen";
    return preparing ? "Modelle laden …" : "Modelle fehlen";
}

DictationSection::DictationSection(AppModel& model, SettingsView& view, ShortcutSettings& shortcuts,
                                   QWidget& languages, QWidget* parent)
    : QWidget(parent), model_(model), view_(view) {
    auto* layout = verticalStack(*this, 16);
    // symbolRow() sets both label pointers, which are uninitialised until then; refresh() may run
    // only after this.
    layout->addWidget(symbolRow(statusSymbol_, status_, this));
    conflict_ = new QPushButton("Wechsel von Wispr Flow abschließen", this);
    connect(conflict_, &QPushButton::clicked, [this] { view_.showSection(SettingsSection::migration); });
    layout->addWidget(conflict_, 0, Qt::AlignLeft);
    auto* howTo = new QLabel(QString::fromUtf8(
                                 "Cursor ins Textfeld setzen, Kürzel halten, sprechen und loslassen. Doppeltipp "
                                 "startet freihändig; erneutes Drücken stoppt. Die Pill erscheint nur während des "
                                 "Diktats."),
                             this);
    howTo->setFont(sizedFont(12));
    howTo->setWordWrap(true);
    useSecondaryText(*howTo);
    layout->addWidget(howTo);
    layout->addWidget(divider(this));

    // Both widgets come from the caller. Once pair_ joins this section's layout, Qt makes them
    // children of the section, so it deletes them with itself.
    shortcuts.setMinimumWidth(scaledByDesktopFont(shortcutsMinimum));
    languages.setMinimumWidth(scaledByDesktopFont(languagesMinimum));
    pair_ = new QBoxLayout(QBoxLayout::TopToBottom);
    pair_->addWidget(&shortcuts, 1, Qt::AlignTop);
    pairDivider_ = divider(this);
    pair_->addWidget(pairDivider_);
    pair_->addWidget(&languages, 1, Qt::AlignTop);
    layout->addLayout(pair_);
    layout->addWidget(divider(this));

    auto* readiness = new QVBoxLayout;
    readiness->setSpacing(8);
    readinessRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    readinessRow_->setSpacing(20);
    for (int index = 0; index < 3; ++index) {
        readinessRow_->addWidget(symbolRow(readinessSymbols_[index], readiness_[index], this));
        readinessSymbols_[index]->setObjectName("readinessSymbol");
        readiness_[index]->setFont(sizedFont(12));
    }
    readinessRow_->addStretch();
    readiness->addLayout(readinessRow_);
    setupLink_ = new QPushButton(this);
    setupLink_->setFlat(true);
    setupLink_->setFont(sizedFont(12));
    setupLink_->setCursor(Qt::PointingHandCursor);
    connect(setupLink_, &QPushButton::clicked, [this] {
        // The step is chosen at the click, not when the link is labelled. With no step pending the
        // setup opens at the permissions.
        view_.setStep(model_.pendingSetupStep().value_or(SetupStep::permissions));
        view_.showSection(SettingsSection::setup);
    });
    readiness->addWidget(setupLink_, 0, Qt::AlignLeft);
    layout->addLayout(readiness);
    layout->addStretch();

    // The shortcuts and the languages were made before this section: in the Tab order they go
    // between the conflict button above them and the setup link below.
    if (auto* first = firstFocusableIn(shortcuts)) chainAfter(focusableBefore(*first), {conflict_});
    chainAfter(lastFocusableIn(languages), {setupLink_});

    follow(model_.state, *this, [this](const auto&) { refresh(); });
    follow(model_.status, *this, [this](const auto&) { refresh(); });
    follow(model_.document, *this, [this](const auto&) { refresh(); });
    // refresh() reads neither the document nor wisprRunning directly; it asks the model for
    // conflict() and pendingSetupStep(). A new value shown by refresh() needs its field followed
    // here too, or the page goes stale.
    for (auto* field : {&model_.microphoneGranted, &model_.accessibilityGranted, &model_.modelsReady,
                        &model_.preparing, &model_.wisprRunning}) {
        follow(*field, *this, [this](const auto&) { refresh(); });
    }
    // The setup link and the readiness labels have no text before this first run.
    refresh();
}

// The layout's direction is the only record of the arrangement; it is stacked until a resize finds
// enough room.
bool DictationSection::sideBySide() const { return pair_->direction() == QBoxLayout::LeftToRight; }

// The first arrangement that fits: side by side, else stacked with a divider between.
void DictationSection::resizeEvent(QResizeEvent*) {
    // The columns' widths are for the usual font: they grow with the desktop's.
    const bool wide = width() >= scaledByDesktopFont(shortcutsMinimum + pairSpacing + languagesMinimum);
    // With an unscaled font the limit is 330 + 28 + 300 = 658: at 658 pixels the columns stand
    // side by side, at 657 they are stacked. Only the direction changes, so the widgets keep their
    // place in the layout and in the Tab order.
    pair_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    pair_->setSpacing(wide ? pairSpacing : 20);
    pairDivider_->setVisible(!wide);
    // Measured from the current texts, since the models' title changes in length. Labels 60, 110
    // and 100 wide need 40 + 82 + 132 + 122 = 376 pixels; below that the three rows are stacked.
    int labels = 40;
    for (auto* label : readiness_) labels += label->sizeHint().width() + 22;
    readinessRow_->setDirection(width() >= labels ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    readinessRow_->setSpacing(width() >= labels ? 20 : 6);
}

void DictationSection::refresh() {
    const bool conflict = model_.conflict();
    status_->setText(QString::fromStdString(model_.status.get()));
    const auto text = palette().color(QPalette::WindowText);
    // A ready state wins over a conflict: the microphone shows even while the conflict button
    // below is visible.
    statusSymbol_->setPixmap(symbolPixmap(model_.state.get() == PillState::ready ? "mic"
                                          : conflict                            ? "exclamationmark.circle"
                                                                                : "info.circle",
                                          text, 13));
    conflict_->setVisible(conflict);

    // The order fixes what readiness(index) returns. For the models the flag is modelsReady alone,
    // so "Modelle laden …" still counts as open.
    const std::pair<std::string, bool> labels[] = {
        {"Mikrofon", model_.microphoneGranted.get()},
        {"Bedienungshilfen", model_.accessibilityGranted.get()},
        {modelsReadinessTitle(model_.modelsReady.get(), model_.preparing.get()), model_.modelsReady.get()},
    };
    for (int index = 0; index < 3; ++index) {
        const auto& [title, ready] = labels[index];
        const auto colour = ready ? secondaryColour(palette()) : orange;
        readiness_[index]->setText(QString::fromStdString(title));
        // Colour and symbol do not reach a screen reader, so the name spells the state out, as in
        // "Mikrofon: bereit".
        updateAccessibleName(*readiness_[index], QString::fromStdString(title + (ready ? ": bereit" : ": offen")));
        setTextColour(*readiness_[index], colour);
        showSymbol(*readinessSymbols_[index], ready ? "checkmark.circle" : "exclamationmark.circle", colour, 12);
    }
    setupLink_->setText(model_.pendingSetupStep() ? "Einrichtung fortsetzen" : "Einrichtung anzeigen");
}

}  // namespace parlanto::app
