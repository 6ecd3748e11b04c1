#include "Parlanto/Settings/ModelsStep.hpp"

#include <algorithm>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Shell/Follow.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

ModelsStep::ModelsStep(AppModel& model, SettingsView& view, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = verticalStack(*this, 16);
    auto* title = new QLabel("Erkennung und Optimierung installieren", this);
    title->setFont(sizedFont(19, QFont::DemiBold));
    layout->addWidget(title);
    layout->addWidget(secondaryLabel(QString::fromUtf8("Einmalig etwa 3 GB: Parakeet für deine Stimme, Qwen für gute "
                                                      "Texte. Danach funktionieren beide offline."),
                                    13, this));

    downloading_ = new QWidget(this);
    auto* downloadColumn = verticalStack(*downloading_, 6);
    progress_ = new QProgressBar(downloading_);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    downloadColumn->addWidget(progress_);
    downloadLabel_ = new QLabel(downloading_);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(12);
    downloadLabel_->setFont(digits);
    downloadColumn->addWidget(downloadLabel_);
    pause_ = new QPushButton("Download pausieren", downloading_);
    connect(pause_, &QPushButton::clicked, [this] { model_.pauseDownload(); });
    downloadColumn->addWidget(pause_, 0, Qt::AlignLeft);
    layout->addWidget(downloading_);

    preparing_ = new QWidget(this);
    auto* preparingRow = new QHBoxLayout(preparing_);
    preparingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(preparing_);
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    preparingRow->addWidget(spinner);
    preparingRow->addWidget(new QLabel(QString::fromUtf8("Modelle werden geladen …"), preparing_));
    preparingRow->addStretch();
    layout->addWidget(preparing_);

    QLabel* readySymbol = nullptr;
    QLabel* readyText = nullptr;
    ready_ = symbolRow(readySymbol, readyText, this);
    readySymbol->setPixmap(symbolPixmap("checkmark.circle", successColour, 13));
    readyText->setText("Beide Modelle sind geladen");
    setTextColour(*readyText, successColour);
    layout->addWidget(ready_);

    install_ = new QPushButton("Modelle herunterladen (ca. 3 GB)", this);
    install_->setDefault(true);
    connect(install_, &QPushButton::clicked, [this, &view] {
        model_.installModels();
        // The setup moves on while the download runs.
        if (view.section() == SettingsSection::setup && view.step() == SetupStep::models) {
            view.setStep(SetupStep::wispr);
        }
    });
    layout->addWidget(install_, 0, Qt::AlignLeft);
    layout->addWidget(secondaryLabel(QString::fromUtf8(
                                        "Der Download läuft im Hintergrund weiter, du kannst direkt mit den nächsten "
                                        "Schritten fortfahren. Unterbrochene Downloads werden fortgesetzt, jede Datei "
                                        "wird vor dem Laden geprüft."),
                                    12, this));
    layout->addStretch();

    for (auto* field : {&model_.downloading, &model_.preparing, &model_.modelsReady}) {
        follow(*field, *this, [this](const auto&) { refresh(); });
    }
    follow(model_.downloadFraction, *this, [this](const auto&) { refresh(); });
    follow(model_.downloadLabel, *this, [this](const auto&) { refresh(); });
    refresh();
}

void ModelsStep::refresh() {
    // Downloading, then loading, then ready, then not installed.
    const bool downloading = model_.downloading.get();
    const bool preparing = !downloading && model_.preparing.get();
    const bool ready = !downloading && !preparing && model_.modelsReady.get();
    downloading_->setVisible(downloading);
    preparing_->setVisible(preparing);
    ready_->setVisible(ready);
    install_->setVisible(!downloading && !preparing && !ready);
    progress_->setValue(static_cast<int>(std::clamp(model_.downloadFraction.get(), 0.0, 1.0) * 1000));
    downloadLabel_->setText(QString::fromStdString(model_.downloadLabel.get()));
}

}  // namespace parlanto::app
