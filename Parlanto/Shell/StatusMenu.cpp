#include "Parlanto/Shell/StatusMenu.hpp"

#include "Parlanto/Shell/SymbolImage.hpp"

namespace parlanto::app {

StatusMenu::StatusMenu(AppModel& model, std::function<void()> quit)
    : menu_(std::make_unique<QMenu>()), trayIcon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(menu_->addAction(QString::fromUtf8("Korimo Direz öffnen")), &QAction::triggered,
                     [&model] { model.openOverview(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("Diktatverlauf")), &QAction::triggered,
                     [&model] { model.openHistory(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("Letzte Ergebnisse")), &QAction::triggered,
                     [&model] { model.openResults(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("Tastenkürzel ein-/ausschalten")), &QAction::triggered,
                     [&model] { model.togglePause(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("Zu Wispr Flow zurückwechseln")), &QAction::triggered,
                     [&model] { model.returnToWispr(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("Beenden")), &QAction::triggered,
                     [quit = std::move(quit)] { quit(); });

    trayIcon_->setIcon(symbolIcon("waveform", QColor(60, 60, 60), 32));
    trayIcon_->setToolTip(QString::fromUtf8("Korimo Direz"));
    trayIcon_->setContextMenu(menu_.get());
}

}  // namespace parlanto::app
