#include "Parlanto/Shell/StatusMenu.hpp"

#include <QPainter>
#include <QPixmap>

namespace parlanto::app {

namespace {

// A waveform of five bars, drawn so that the icon needs no image file.
QIcon waveformIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 60, 60));
    const int heights[] = {16, 36, 52, 36, 16};
    for (int bar = 0; bar < 5; ++bar) {
        const int height = heights[bar];
        painter.drawRoundedRect(QRectF(6 + bar * 11, 32 - height / 2.0, 7, height), 3.5, 3.5);
    }
    return QIcon(pixmap);
}

}  // namespace

StatusMenu::StatusMenu(AppModel& model, std::function<void()> quit)
    : menu_(std::make_unique<QMenu>()), trayIcon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(menu_->addAction(QString::fromUtf8("Korimo Direz öffnen")), &QAction::triggered,
                     [&model] { model.openOverview(); });
    QObject::connect(menu_->addAction(QString::fromUtf8("Diktatverlauf")), &QAction::triggered,
                     [&model] { model.openHistory(); });
    menu_->addAction(QString::fromUtf8("Letzte Ergebnisse"));
    QObject::connect(menu_->addAction(QString::fromUtf8("Tastenkürzel ein-/ausschalten")), &QAction::triggered,
                     [&model] { model.togglePause(); });
    menu_->addAction(QString::fromUtf8("Zu Wispr Flow zurückwechseln"));
    QObject::connect(menu_->addAction(QString::fromUtf8("Beenden")), &QAction::triggered,
                     [quit = std::move(quit)] { quit(); });

    trayIcon_->setIcon(waveformIcon());
    trayIcon_->setToolTip(QString::fromUtf8("Korimo Direz"));
    trayIcon_->setContextMenu(menu_.get());
}

}  // namespace parlanto::app
