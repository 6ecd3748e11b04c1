/*
 * Builds the page for moving away from another dictation app and keeps it in step with the model.
 * The constructor creates the widgets for both cases, app present and app absent, and subscribes
 * refresh() to the model's fields; refresh() then shows, hides and relabels what already exists.
 * Clicks go the other way, into the model: one starts the switch, the other asks the settings
 * window for the pending step. missingSetupItems() supplies refresh() with the words for what is
 * still open.
 */
#include "Parlanto/Settings/SwitchoverStep.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/Follow.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

// The list and the button come from different sources: the items from each condition checked on
// its own, the button from the one pending step. With the models loaded, the microphone not
// granted, accessibility granted, no practice done and permissions pending, the result is
// "Mikrofon freigeben, ein erfolgreiches Probediktat" with "Zu den Freigaben".
std::optional<std::pair<std::string, std::string>> missingSetupItems(const AppModel& model) {
    const auto pending = model.pendingSetupStep();
    if (!pending || pending == SetupStep::switchover) return std::nullopt;
    std::string items;
    // The separator goes in front of an item once the list has content, so there is no comma at
    // either end.
    const auto add = [&items](const std::string& item) { items += (items.empty() ? "" : ", ") + item; };
    if (!model.modelsReady.get()) add("Modelle laden");
    // Both flags are inverted: true means the permission is still to be granted. When both are
    // true, one joint phrase replaces two items.
    const bool microphone = !model.microphoneGranted.get();
    const bool accessibility = !model.accessibilityGranted.get();
    if (microphone && accessibility) {
        add("Mikrofon und Bedienungshilfen freigeben");
    } else if (microphone) {
        add("Mikrofon freigeben");
    } else if (accessibility) {
        add("Bedienungshilfen freigeben");
    }
    if (!model.practiceComplete()) add("ein erfolgreiches Probediktat");
    const char* button = pending == SetupStep::models        ? "Zu den Modellen"
                         : pending == SetupStep::permissions ? "Zu den Freigaben"
                                                             : "Probediktat starten";
    return std::pair<std::string, std::string>{items, button};
}

SwitchoverStep::SwitchoverStep(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = verticalStack(*this, 14);
    auto* title = new QLabel("Von Wispr Flow zu Korimo Direz wechseln", this);
    title->setFont(sizedFont(19, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);

    switchOver_ = new QWidget(this);
    auto* switchLayout = verticalStack(*switchOver_, 14);
    switchLayout->addWidget(secondaryLabel(QString::fromUtf8(
                                               "Der Wechsel schaltet den Autostart von Wispr Flow aus und beendet die "
                                               "App regulär. Sie bleibt installiert. Bis zum Beenden reagieren die "
                                               "übernommenen Kürzel nur in Wispr Flow."),
                                           13, switchOver_));
    // The text is left out here because it depends on whether a switch is running; refresh() sets
    // it.
    switchButton_ = new QPushButton(switchOver_);
    // The lambda needs no context object: the button is a descendant of this widget and is
    // destroyed with it.
    connect(switchButton_, &QPushButton::clicked, [this] { model_.switchFromWispr(); });
    switchLayout->addWidget(switchButton_, 0, Qt::AlignLeft);
    receipt_ = secondaryLabel({}, 13, switchOver_);
    receipt_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    switchLayout->addWidget(receipt_);
    switchLayout->addWidget(symbolRow(wisprSymbol_, wisprStatus_, switchOver_));
    layout->addWidget(switchOver_);

    // symbolRow() hands its two labels back through these pointers, so they may be used only after
    // the call.
    QLabel* notInstalledSymbol = nullptr;
    QLabel* notInstalledText = nullptr;
    notInstalled_ = symbolRow(notInstalledSymbol, notInstalledText, this);
    notInstalledSymbol->setPixmap(symbolPixmap("checkmark.circle", secondaryColour(palette()), 13));
    notInstalledText->setText(QString::fromUtf8("Wispr Flow ist nicht installiert. Kein Wechsel nötig."));
    useSecondaryText(*notInstalledText);
    layout->addWidget(notInstalled_);

    missing_ = new QWidget(this);
    auto* missingRow = new FoldingRow(missing_);
    missingRow->setContentsMargins(0, 0, 0, 0);
    missingText_ = secondaryLabel({}, 13, missing_);
    missingRow->addWidget(missingText_, 1);
    missingButton_ = new QPushButton(missing_);
    connect(missingButton_, &QPushButton::clicked, [this] {
        // The step is looked up at the click, not when the button was labelled. If nothing is
        // pending by then, the click does nothing.
        if (const auto pending = model_.pendingSetupStep()) {
            model_.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::setup, .setupStep = pending});
        }
    });
    missingRow->addWidget(missingButton_);
    missingRow->addStretch();
    layout->addWidget(missing_);

    QLabel* keyboard = nullptr;
    layout->addWidget(symbolRow(keyboard, howTo_, this));
    keyboard->setPixmap(symbolPixmap("keyboard", palette().color(QPalette::WindowText), 13));
    layout->addWidget(secondaryLabel(QString::fromUtf8("Rückwechsel jederzeit über das Korimo-Direz-Menü im Infobereich der Leiste."),
                                     12, this));
    layout->addStretch();

    // The loop works because these fields share one type, which a braced list under auto requires.
    // The receipt and the document are of other types and are followed separately below.
    for (auto* field : {&model_.wisprInstalled, &model_.wisprRunning, &model_.switchingWispr, &model_.modelsReady,
                        &model_.microphoneGranted, &model_.accessibilityGranted}) {
        follow(*field, *this, [this](const auto&) { refresh(); });
    }
    follow(model_.switchReceipt, *this, [this](const auto&) { refresh(); });
    follow(model_.document, *this, [this](const auto&) { refresh(); });
    // Texts, symbols and visibility that depend on the model are still unset at this point. Every
    // widget that refresh() touches must exist before this call.
    refresh();
}

// Recomputes the whole page from the model without keeping state of its own, so it can run after
// any change and in any order.
void SwitchoverStep::refresh() {
    // Running counts as present too, so the switch stays on offer for an app that runs without
    // being found as installed. Exactly one of the two blocks is visible.
    const bool present = model_.wisprInstalled.get() || model_.wisprRunning.get();
    switchOver_->setVisible(present);
    notInstalled_->setVisible(!present);
    const bool switching = model_.switchingWispr.get();
    switchButton_->setText(switching ? QString::fromUtf8("Wispr Flow wird beendet …")
                                     : "Wispr-Flow-Autostart ausschalten und Wispr Flow beenden");
    // Disabled while a switch is under way, so a second click cannot start another.
    switchButton_->setEnabled(!switching);
    const auto& receipt = model_.switchReceipt.get();
    // A hidden label takes no room in the layout, so an empty receipt leaves no gap.
    receipt_->setVisible(!receipt.empty());
    receipt_->setText(QString::fromStdString(receipt));
    const bool running = model_.wisprRunning.get();
    wisprStatus_->setText(running ? QString::fromUtf8("Wispr Flow läuft noch") : "Wispr Flow ist beendet");
    wisprSymbol_->setPixmap(symbolPixmap(running ? "exclamationmark.circle" : "checkmark.circle",
                                         palette().color(QPalette::WindowText), 13));

    const auto& settings = model_.document->settings;
    // Once the onboarding is complete the row stays hidden, even if a permission is missing later.
    const auto missing = settings.onboardingComplete ? std::nullopt : missingSetupItems(model_);
    missing_->setVisible(missing.has_value());
    // Without missing items the labels keep their old text, which the hidden row does not show.
    if (missing) {
        missingText_->setText(QString::fromStdString("Zum Abschluss fehlt noch: " + missing->first + "."));
        missingButton_->setText(QString::fromStdString(missing->second));
    }
    howTo_->setText(QString::fromStdString("So diktierst du: " + settings.shortcut.spokenLabel() +
                                           " halten, sprechen, loslassen."));
}

}  // namespace parlanto::app
