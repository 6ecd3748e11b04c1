/*
 * Builds the models page of the setup once, then keeps it in step with the app model. The
 * constructor creates the widgets for all states up front and subscribes to the model fields the
 * page depends on. Each change runs refresh(), which reads the fields again and decides what is
 * visible and what it says. The buttons do not change the page's widgets themselves: they call the
 * model or the folder opener, and the outcome comes back through the followed fields. The widgets
 * must exist before the first refresh(), because it dereferences them without a check.
 */
#include "Parlanto/Settings/ModelsStep.hpp"

#include <algorithm>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/Follow.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {
namespace {

// Stands for "not found" in refresh(), which also uses it while the check is still running.
const QColor missingColour(255, 149, 0);

// Puts a path in German quotation marks, low before and high after, so /a/b reads „/a/b“.
// fromStdString() decodes the bytes as UTF-8, so the result is meant for display and not for
// opening the path again.
QString inQuotes(const std::filesystem::path& path) {
    return QString::fromUtf8("\u201E") + QString::fromStdString(path.string()) + QString::fromUtf8("\u201C");
}

QLabel* subtitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(sizedFont(13, QFont::DemiBold));
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The view is not stored as a member; the install button's handler keeps a reference to it, so the
// view must outlive that button. The model is held by reference as well.
ModelsStep::ModelsStep(AppModel& model, SettingsView& view, std::function<void(const std::filesystem::path&)> openFolder,
                       QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = verticalStack(*this, 16);
    auto* title = new QLabel("Erkennung und Optimierung installieren", this);
    title->setFont(sizedFont(19, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(secondaryLabel(QString::fromUtf8("Parakeet erkennt deine Stimme, Qwen macht gute Texte daraus. "
                                                      "Danach funktionieren beide offline."),
                                    13, this));

    // The callback is moved on into the click handler of the folder button, so openFolder must not
    // be used in this constructor after this line.
    layout->addWidget(makeSpeechSection(std::move(openFolder)));

    // The text optimisation model: downloaded here.
    layout->addWidget(subtitle("Textoptimierung (Qwen, etwa 2,5 GB)", this));
    layout->addWidget(makeDownloadProgress());

    layout->addWidget(makePreparing());

    // symbolRow() hands its two labels back through these pointers, which is why they start as
    // null and are dereferenced only after the call. The symbol and text of this row never change,
    // so locals are enough; refresh() just shows or hides the row as a whole.
    QLabel* readySymbol = nullptr;
    QLabel* readyText = nullptr;
    ready_ = symbolRow(readySymbol, readyText, this);
    showSymbol(*readySymbol, "checkmark.circle", successColour, 13);
    readyText->setText("Beide Modelle sind geladen");
    setTextColour(*readyText, successColour);
    layout->addWidget(ready_);

    QLabel* downloadedSymbol = nullptr;
    QLabel* downloadedText = nullptr;
    downloaded_ = symbolRow(downloadedSymbol, downloadedText, this);
    showSymbol(*downloadedSymbol, "checkmark.circle", successColour, 13);
    downloadedText->setText(QString::fromUtf8("Heruntergeladen und geprüft"));
    layout->addWidget(downloaded_);

    install_ = new QPushButton(QString::fromUtf8("Textoptimierung herunterladen (etwa 2,5 GB)"), this);
    useProminentStyle(*install_);
    // The handler starts the download and returns to the event loop. Progress and completion
    // arrive later through the followed fields, not as a result of this call.
    connect(install_, &QPushButton::clicked, [this, &view] {
        model_.installModels();
        // The setup moves on while the download runs.
        if (view.section() == SettingsSection::setup && view.step() == SetupStep::models) {
            // The check above limits this to a setup that still shows the models step, so a click
            // never pulls the user away from another section or step.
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

    // A braced list needs one common element type, so these flags can share a loop, while the
    // fields below get calls of their own. A new field that refresh() reads has to be followed
    // here too, or the page keeps showing its old value.
    for (auto* field : {&model_.downloading, &model_.preparing, &model_.modelsReady, &model_.checkingModels,
                        &model_.downloadInstalled}) {
        follow(*field, *this, [this](const auto&) { refresh(); });
    }
    follow(model_.missingSpeechFiles, *this, [this](const auto&) { refresh(); });
    follow(model_.downloadFraction, *this, [this](const auto&) { refresh(); });
    follow(model_.downloadLabel, *this, [this](const auto&) { refresh(); });
    // Fills in the first state. It has to stay behind the creation of the widgets, as the pointer
    // members have no initial values.
    refresh();
}

QWidget* ModelsStep::makePreparing() {
    preparing_ = new QWidget(this);
    auto* preparingRow = new QHBoxLayout(preparing_);
    preparingRow->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(preparing_);
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    preparingRow->addWidget(spinner);
    preparingRow->addWidget(new QLabel(QString::fromUtf8("Modelle werden geladen …"), preparing_));
    preparingRow->addStretch();
    return preparing_;
}

QWidget* ModelsStep::makeDownloadProgress() {
    downloading_ = new QWidget(this);
    auto* downloadColumn = verticalStack(*downloading_, 6);
    progress_ = new QProgressBar(downloading_);
    // Thousandths give finer steps than percent. refresh() scales the fraction to this range, so
    // the two must change together.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    downloadColumn->addWidget(progress_);
    downloadLabel_ = new QLabel(downloading_);
    // In a fixed-width font the digits all take the same room, so the label does not jitter as its
    // numbers change. The size is taken from sizedFont(12); this relies on that font being set in
    // pixels, since pixelSize() gives -1 for one set in points.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(sizedFont(12).pixelSize());
    downloadLabel_->setFont(digits);
    downloadColumn->addWidget(downloadLabel_);
    pause_ = new QPushButton("Download pausieren", downloading_);
    connect(pause_, &QPushButton::clicked, [this] { model_.pauseDownload(); });
    downloadColumn->addWidget(pause_, 0, Qt::AlignLeft);
    return downloading_;
}

QWidget* ModelsStep::makeSpeechSection(std::function<void(const std::filesystem::path&)> openFolder) {
    // The speech model set: found in its folder, or what it lacks there.
    auto* speech = new QWidget(this);
    auto* speechColumn = verticalStack(*speech, 6);
    speechColumn->addWidget(subtitle("Spracherkennung (Parakeet)", speech));
    auto* speechRow = symbolRow(speechSymbol_, speechStatus_, speech);
    // The class has no accessor for this label; the object name lets findChild() reach it.
    speechSymbol_->setObjectName("speechSymbol");
    speechStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    speechColumn->addWidget(speechRow);
    // Groups the help text and both buttons under one parent, so refresh() can hide them with a
    // single call.
    speechMissing_ = new QWidget(speech);
    auto* missingColumn = verticalStack(*speechMissing_, 6);
    speechHelp_ = secondaryLabel({}, 12, speechMissing_);
    missingColumn->addWidget(speechHelp_);
    auto* buttons = new FoldingRow();
    buttons->setContentsMargins(0, 0, 0, 0);
    openFolder_ = new QPushButton("Ordner öffnen", speechMissing_);
    connect(openFolder_, &QPushButton::clicked, [this, openFolder = std::move(openFolder)] {
        // Asked for at click time, not when the page is built. The folder is created first because
        // it may not exist yet; an existing one is no error. The error_code overload reports a
        // failure without throwing out of the click handler.
        const auto folder = model_.speechModelsFolder();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        openFolder(folder);
    });
    buttons->addWidget(openFolder_);
    recheck_ = new QPushButton(QString::fromUtf8("Erneut prüfen"), speechMissing_);
    connect(recheck_, &QPushButton::clicked, [this] { model_.checkModels(); });
    buttons->addWidget(recheck_);
    buttons->addStretch();
    missingColumn->addLayout(buttons);
    speechColumn->addWidget(speechMissing_);
    return speech;
}

void ModelsStep::refresh() {
    const auto folder = inQuotes(model_.speechModelsFolder());
    const auto& missing = model_.missingSpeechFiles.get();
    const bool checking = model_.checkingModels.get();
    // An empty list counts as found only once no check is running. With the check running and
    // nothing listed, the page shows the searching text and hides the help.
    const bool found = !checking && missing.empty();
    showSymbol(*speechSymbol_, found ? "checkmark.circle" : "exclamationmark.circle",
               found ? successColour : missingColour, 13);
    speechStatus_->setText(checking ? QString::fromUtf8("Der Modellsatz wird gesucht …")
                           : found  ? QString::fromUtf8("Modellsatz gefunden in ") + folder
                                    : QString::fromUtf8("Der Modellsatz fehlt in ") + folder + ".");
    setTextColour(*speechStatus_, found ? successColour : missingColour);
    // Hidden during a check as well, so the recheck button disappears until the list of missing
    // files is settled.
    speechMissing_->setVisible(!checking && !missing.empty());
    QStringList names;
    for (const auto& name : missing) names << QString::fromStdString(name);
    speechHelp_->setText(QString::fromUtf8("Er wird nicht heruntergeladen: Ein Parakeet-Modellsatz im eigenen "
                                           "Modellformat dieses Programms ist nicht veröffentlicht. Lege einen "
                                           "umgewandelten Modellsatz in diesen Ordner (siehe README) und prüfe dann "
                                           "erneut. Es fehlen: ") +
                         names.join(", ") + ".");

    // Downloading, then loading, then ready, then downloaded, then not installed.
    const bool downloading = model_.downloading.get();
    // Each flag excludes the ones before it, so exactly one of the five widgets below is shown. If
    // downloading and modelsReady are both true, for example, only the progress shows; if all four
    // fields are false, the install button does.
    const bool preparing = !downloading && model_.preparing.get();
    const bool ready = !downloading && !preparing && model_.modelsReady.get();
    const bool downloaded = !downloading && !preparing && !ready && model_.downloadInstalled.get();
    downloading_->setVisible(downloading);
    preparing_->setVisible(preparing);
    ready_->setVisible(ready);
    downloaded_->setVisible(downloaded);
    install_->setVisible(!downloading && !preparing && !ready && !downloaded);
    // The clamp keeps a fraction outside 0 to 1 within the bar's range, and the cast cuts off the
    // rest: 0.4567 becomes 456, and 1.2 becomes 1000.
    progress_->setValue(static_cast<int>(std::clamp(model_.downloadFraction.get(), 0.0, 1.0) * 1000));
    downloadLabel_->setText(QString::fromStdString(model_.downloadLabel.get()));
}

}  // namespace parlanto::app
