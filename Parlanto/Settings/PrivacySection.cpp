/*
 * Builds the privacy page as one column of texts and controls and keeps the few changing parts in
 * step with the model. User actions go straight to the model: the check box edits the document,
 * the buttons export or reset the history. What they change comes back through the observed
 * values, from which update() sets the check box, the reset button and the notice. The remaining
 * widgets are fixed once the constructor has run.
 */
#include "Parlanto/Settings/PrivacySection.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"

namespace parlanto::app {

// A const at namespace scope is private to its file unless declared extern before, so this
// definition needs the declaration in the header included above to be usable elsewhere.
const char* const licenceLine =
    "Open Source: Sonavox (Apache 2.0), llama.cpp (MIT), Qt (LGPL 3), libtorch (BSD), SQLite (gemeinfrei), "
    "ICU (Unicode-Lizenz), OpenBLAS und KissFFT (BSD), libsndfile, libsoxr und libsecret (LGPL), PortAudio, md4c "
    "und nlohmann/json (MIT), curl (curl-Lizenz), OpenSSL (Apache 2.0). Modelllizenzen: Parakeet CC BY 4.0, Qwen "
    "Apache 2.0.";

namespace {

// Wrapping lets the label grow in height instead of forcing the page to the width of its longest
// sentence.
QLabel* paragraph(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

PrivacySection::PrivacySection(AppModel& model, std::filesystem::path support,
                               std::function<void(const std::filesystem::path&)> openFolder, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    auto* title = new QLabel("Deine Stimme bleibt lokal", this);
    title->setFont(systemFont(20, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(paragraph(
        "Audio wird nur im Speicher verarbeitet und nach dem Diktat freigegeben. Diagnosemeldungen enthalten keine "
        "Diktate.",
        this));
    history_ = new QCheckBox("Diktate lokal im Verlauf speichern", this);
    // clicked, unlike toggled, is not sent by setChecked(), so update() can set the box without
    // writing the value back into the document.
    connect(history_, &QCheckBox::clicked, this, [this](bool on) {
        model_.document.modify([on](auto& document) { document.settings.historyEnabled = on; });
    });
    layout->addWidget(history_);
    layout->addWidget(secondaryText(
        "Originaltext und aufbereiteter Text bleiben auf diesem Rechner, auch nach einem Neustart. Abschalten gilt "
        "für neue Diktate; bestehende Texte bleiben verfügbar. Die Statistik berücksichtigt vollständige Diktate "
        "außerhalb des Papierkorbs.",
        12, this));
    // Made without a parent: addLayout() below hands the row to the column, while the buttons
    // already belong to this widget.
    auto* buttons = new FoldingRow;
    auto* exportButton = new QPushButton("Verlauf exportieren …", this);
    connect(exportButton, &QPushButton::clicked, this, [this] { model_.exportHistory(); });
    reset_ = new QPushButton("Verlauf zurücksetzen …", this);
    reset_->setObjectName("reset");
    connect(reset_, &QPushButton::clicked, this, [this] { model_.resetHistory(); });
    buttons->addWidget(exportButton);
    buttons->addWidget(reset_);
    buttons->addStretch();
    layout->addLayout(buttons);
    notice_ = secondaryText("", 12, this);
    notice_->setObjectName("notice");
    layout->addWidget(notice_);
    layout->addWidget(paragraph(
        "Die Zwischenablage wird beim Einfügen gesichert und wiederhergestellt. Eine neue Kopieraktion von dir hat "
        "immer Vorrang. Unklare Ergebnisse werden zur Kontrolle angezeigt und nicht automatisch erneut eingefügt.",
        this));
    layout->addWidget(paragraph(
        "Cloud-Optimierung ist optional und sendet nur Text an deine gewählte Schnittstelle. Zugangsdaten liegen im "
        "Schlüsselbund deiner Desktop-Sitzung.",
        this));
    auto* folder = new QPushButton("Lokale Daten im Dateimanager zeigen", this);
    // Path and function are moved into the lambda, so both parameters are used up after this
    // statement.
    connect(folder, &QPushButton::clicked, this,
            [support = std::move(support), openFolder = std::move(openFolder)] { openFolder(support); });
    layout->addWidget(folder, 0, Qt::AlignLeft);
    layout->addWidget(secondaryText(licenceLine, 12, this));
    // Held at the top by what is below it: aligned by the layout, its wrapped texts would have the
    // height of their widest lines.
    layout->addStretch();

    redrawOnChange(model_.document, this);
    redrawOnChange(model_.historyNotice, this);
    redrawOnChange(model_.state, this);
    // The update() of this class hides QWidget::update(): this fills in the first values and is no
    // request to repaint.
    update();
}

void PrivacySection::update() {
    // A document that holds no choice yet counts as history switched on.
    history_->setChecked(model_.document->settings.historyEnabled.value_or(true));
    const PillState state = model_.state.get();
    // The history cannot be reset while a dictation is being recorded or processed; every other
    // state allows it.
    reset_->setEnabled(state != PillState::recording && state != PillState::processing);
    notice_->setText(qt(model_.historyNotice.get()));
    // Hidden while empty, the notice takes no room or spacing in the column.
    notice_->setVisible(!model_.historyNotice->empty());
}

}  // namespace parlanto::app
