/*
 * Shows one row per shortcut action and records new shortcuts through an event filter on the whole
 * application. A click on a row creates the recorder, sets the model's capture flag and installs
 * the filter; eventFilter() translates Qt's key events for the recorder, and apply() stores a
 * result in the document and ends the capture. Changes of the document or the flag lead to
 * refresh(), which rewrites the buttons. Recorder and filter belong together: one is never present
 * without the other between events.
 */
#include "Parlanto/Settings/ShortcutSettings.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/MacKeyCode.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {

namespace {

using core::Shortcut;
using core::ShortcutBindings;

// The first text of each pair is the key that the functions below compare with. A key they do not
// know gives a row that shows "Festlegen" and stores nothing.
const std::vector<std::pair<std::string, std::string>> rows{
    {"hold", "Halten zum Diktieren"}, {"handsFree", "Freihändig"},           {"cancel", "Abbrechen"},
    {"copyLast", "Letzten Text kopieren"}, {"pasteLast", "Letzten Text einfügen"},
};

// The pointer leads into the bindings passed in and is valid only as long as they are. "hold"
// gives null like an unknown action, because its main shortcut lives outside the bindings; callers
// handle it first.
std::vector<Shortcut>* bindingList(ShortcutBindings& bindings, const std::string& action) {
    if (action == "handsFree") return &bindings.handsFree;
    if (action == "cancel") return &bindings.cancel;
    if (action == "copyLast") return &bindings.copyLast;
    if (action == "pasteLast") return &bindings.pasteLast;
    return nullptr;
}

std::string joined(const std::vector<Shortcut>& shortcuts, std::string (Shortcut::*text)() const,
                   const std::string& separator) {
    std::string result;
    // The separator goes before every text but the first: "A" and "B" with " / " become "A / B".
    for (const auto& shortcut : shortcuts) result += (result.empty() ? "" : separator) + (shortcut.*text)();
    return result;
}

}  // namespace

std::vector<Shortcut> shortcutsOf(const core::Settings& settings, const std::string& action) {
    // A copy, or default bindings if none are stored, so the list found below is returned by
    // value.
    auto bindings = settings.shortcutBindings.value_or(ShortcutBindings{});
    if (action == "hold") {
        std::vector<Shortcut> all{settings.shortcut};
        all.insert(all.end(), bindings.holdExtras.begin(), bindings.holdExtras.end());
        return all;
    }
    // Without a binding of its own, cancelling is shown with the key code that ShortcutRecorder
    // treats as Escape, so this row never appears unassigned.
    if (action == "cancel" && bindings.cancel.empty()) return {Shortcut{.keyCode = 53}};
    const auto* list = bindingList(bindings, action);
    return list ? *list : std::vector<Shortcut>{};
}

// Recording replaces everything the action had: a row showing two shortcuts has one afterwards.
void storeShortcut(core::Settings& settings, const std::string& action, const Shortcut& shortcut,
                   const std::optional<Shortcut>& wisprShortcut) {
    if (action == "hold") {
        settings.shortcut = shortcut;
        if (settings.shortcutBindings) settings.shortcutBindings->holdExtras.clear();
        // False if there is no Wispr shortcut, since an empty optional never equals a value.
        // Recording a different shortcut also clears a flag set earlier.
        settings.importedWisprShortcut = wisprShortcut == shortcut;
        return;
    }
    // Changed as a copy and written back at the end: bindings are created on first use, and an
    // unknown action leaves the settings untouched.
    auto bindings = settings.shortcutBindings.value_or(ShortcutBindings{});
    auto* list = bindingList(bindings, action);
    if (!list) return;
    *list = {shortcut};
    settings.shortcutBindings = std::move(bindings);
}

ShortcutSettings::ShortcutSettings(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = verticalStack(*this, 8);
    auto* title = new QLabel("Tastenkürzel", this);
    title->setFont(sizedFont(16, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(4);
    auto* list = new QVBoxLayout;
    list->setSpacing(4);
    for (const auto& [action, rowTitle] : rows) {
        auto* row = new FoldingRow;
        row->setSpacing(8);
        auto* label = new QLabel(QString::fromStdString(rowTitle), this);
        label->setWordWrap(true);
        label->setMinimumHeight(28);
        row->addWidget(label, 1);
        row->addSpacing(4);
        auto* button = new QPushButton(this);
        button->setMinimumWidth(100);
        connect(button, &QPushButton::clicked, [this, action] { beginShortcutCapture(action); });
        row->addWidget(button);
        buttons_[action] = button;
        titles_[action] = rowTitle;
        list->addLayout(row);
    }
    layout->addLayout(list);
    hint_ = new QLabel("Kombination drücken und loslassen. Esc bricht die Auswahl ab.", this);
    hint_->setFont(sizedFont(12));
    hint_->setWordWrap(true);
    useSecondaryText(*hint_);
    layout->addWidget(hint_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addSpacing(4);
    layout->addWidget(divider);
    layout->addSpacing(4);

    active_ = new QCheckBox("Tastenkürzel aktiv", this);
    active_->setToolTip("Ausgeschaltet reagiert Korimo Direz nicht auf globale Kürzel.");
    // clicked comes only from the user, unlike toggled, so the setChecked() in refresh() does not
    // write back to the document.
    connect(active_, &QCheckBox::clicked, [this](bool on) {
        model_.document.modify([&](auto& document) { document.settings.paused = !on; });
        // Switching off discards a dictation in progress.
        if (!on) model_.cancel();
    });
    layout->addWidget(active_);
    pausedNote_ = new QLabel("Globale Kürzel sind ausgeschaltet.", this);
    pausedNote_->setFont(sizedFont(12));
    pausedNote_->setWordWrap(true);
    useSecondaryText(*pausedNote_);
    layout->addWidget(pausedNote_);
    login_ = new QCheckBox("Korimo Direz bei der Anmeldung starten", this);
    // The switch shows what the login item became, so a failed change snaps back.
    connect(login_, &QCheckBox::clicked, [this](bool on) {
        model_.setLogin(on);
        login_->setChecked(model_.loginEnabled.get());
    });
    layout->addWidget(login_);

    follow(model_.document, *this, [this](const auto&) { refresh(); });
    follow(model_.shortcutCapture, *this, [this](const auto&) { refresh(); });
    follow(model_.loginEnabled, *this, [this](const auto&) { refresh(); });
    refresh();
}

ShortcutSettings::~ShortcutSettings() {
    if (recorder_) qApp->removeEventFilter(this);
}

void ShortcutSettings::beginShortcutCapture(const std::string& action) {
    // A second press on any row cancels the running recording without storing.
    if (model_.shortcutCapture.get()) {
        endShortcutCapture();
        return;
    }
    // Set before the flag, because the refresh() that follows the flag compares it to find the
    // listening row.
    captureAction_ = action;
    model_.shortcutCapture.set(true);
    recorder_.emplace(action == "cancel");
    qApp->installEventFilter(this);
}

void ShortcutSettings::endShortcutCapture() {
    if (recorder_) qApp->removeEventFilter(this);
    recorder_.reset();
    model_.shortcutCapture.set(false);
}

bool ShortcutSettings::eventFilter(QObject* watched, QEvent* event) {
    // Every key event reaches its window first: looking there sees it once.
    if (!recorder_ || !watched->isWindowType()) return false;
    // Releases are needed as well: modifiers alone count only once they are let go.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    // Tab and Shift-Tab leave the row as everywhere else: the recording ends without storing, and
    // the Shift held for it is not taken for a shortcut.
    if (event->type() == QEvent::KeyPress && (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) &&
        (key.modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier) {
        endShortcutCapture();
        return false;
    }
    const auto flags = macModifierFlags(key.modifiers());
    // Pressing Shift may arrive with no modifiers and releasing it with Shift still reported.
    // Adding and removing the key's own bit gives Shift and then zero, and that zero is what
    // completes a recording of modifiers alone.
    if (const auto modifier = macModifierOfKey(key.key())) {
        // A modifier key changes the modifiers held; Qt may or may not count the key itself yet.
        apply(recorder_->flagsChanged(event->type() == QEvent::KeyPress ? flags | modifier : flags & ~modifier));
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto step = recorder_->keyDown(macKeyCode(key), flags);
    // This may end the capture and destroy the recorder. The step is a value of its own, so it can
    // still be read afterwards.
    apply(step);
    // Swallowing keeps a key from also acting on the focused widget: Space would otherwise press
    // the row's button and cancel the recording.
    return step.swallow;
}

void ShortcutSettings::apply(const ShortcutRecorder::Step& step) {
    // Storing and ending are separate: Escape ends without storing, and a refused key does
    // neither, so the recording goes on.
    if (step.store) {
        const auto wispr = model_.importPreview->shortcut;
        model_.document.modify([&](auto& document) { storeShortcut(document.settings, captureAction_, *step.store, wispr); });
    }
    if (step.ends) endShortcutCapture();
}

void ShortcutSettings::refresh() {
    const bool capturing = model_.shortcutCapture.get();
    hint_->setVisible(capturing);
    const bool paused = model_.document->settings.paused;
    active_->setChecked(!paused);
    pausedNote_->setVisible(paused);
    login_->setChecked(model_.loginEnabled.get());
    for (const auto& [action, button] : buttons_) {
        const auto shortcuts = shortcutsOf(model_.document->settings, action);
        // Both texts come from the same list: two shortcuts are shown as "A / B" and read out as
        // "A oder B".
        const auto label = shortcuts.empty() ? "Festlegen" : joined(shortcuts, &Shortcut::label, " / ");
        const auto spoken = shortcuts.empty() ? "Festlegen" : joined(shortcuts, &Shortcut::spokenLabel, " oder ");
        // captureAction_ keeps its value after a recording, so it counts only together with the
        // capture flag.
        const bool listening = capturing && action == captureAction_;
        button->setText(QString::fromStdString(listening ? "Jetzt drücken …" : label));
        updateAccessibleName(*button, QString::fromStdString(titles_.at(action) + ": " + (listening ? "Jetzt drücken …" : spoken)));
        // The other rows get an empty description, which also removes the hint from the row that
        // was listening before.
        updateAccessibleDescription(*button, listening ? hint_->text() : QString());
    }
}

}  // namespace parlanto::app
