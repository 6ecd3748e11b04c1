#include "Parlanto/Shell/StatusMenu.hpp"

#include "Parlanto/Shell/Follow.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

StatusMenu::StatusMenu(AppModel& model, std::function<void()> quit)
    : menu_(std::make_unique<QMenu>()), trayIcon_(std::make_unique<QSystemTrayIcon>()) {
    // Each item has a key of its own: the menu is worked by keyboard too. Using the original text
    // is offered while a dictation is processed, as on the pill, which the keyboard cannot reach.
    auto* useOriginal = menu_->addAction(QString::fromUtf8("&Originaltext verwenden"));
    QObject::connect(useOriginal, &QAction::triggered, [&model] { model.useOriginal(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("&Korimo Direz öffnen")), &QAction::triggered,
                     [&model] { model.openOverview(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("&Diktatverlauf")), &QAction::triggered,
                     [&model] { model.openHistory(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("&Letzte Ergebnisse")), &QAction::triggered,
                     [&model] { model.openResults(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("&Tastenkürzel ein-/ausschalten")), &QAction::triggered,
                     [&model] { model.togglePause(); });
    auto* returnToWispr = menu_->addAction(QString::fromUtf8("Zu &Wispr Flow zurückwechseln"));
    QObject::connect(returnToWispr, &QAction::triggered, [&model] { model.returnToWispr(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("&Beenden")), &QAction::triggered,
                     [quit = std::move(quit)] { quit(); });
    trayIcon_->setContextMenu(menu_.get());

    useOriginal->setVisible(model.state.get() == PillState::processing);
    follow(model.state, *menu_, [useOriginal](PillState state) { useOriginal->setVisible(state == PillState::processing); });
    // Switching back is offered only where there is something to switch back to.
    returnToWispr->setVisible(model.wisprInstalled.get());
    follow(model.wisprInstalled, *menu_, [returnToWispr](bool installed) { returnToWispr->setVisible(installed); });
    showPaused(model.document->settings.paused);
    follow(model.document, *menu_, [this](const core::ExportDocument& document) { showPaused(document.settings.paused); });
}

void StatusMenu::showPaused(bool paused) {
    if (shownPaused_ == paused) return;
    shownPaused_ = paused;
    trayIcon_->setIcon(symbolIcon(paused ? "waveform.slash" : "waveform", QColor(60, 60, 60), 32));
    trayIcon_->setToolTip(paused ? QString::fromUtf8("Korimo Direz: Tastenkürzel ausgeschaltet")
                                 : QString::fromUtf8("Korimo Direz"));
}

}  // namespace parlanto::app
