/*
 * Shows what an import from the other dictation app would bring, starts or undoes it, and leads on
 * to the next section. The work itself is done by the model; this page calls it and follows its
 * fields. Redrawing is split in two: showPreview() rebuilds the preview lines and runs for the
 * fields that affect them, while refresh() only updates buttons and summary and runs for every
 * followed field. The free functions turn the preview's data into labelled rows without touching a
 * widget.
 */
#include "Parlanto/Settings/MigrationPreview.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/Settings/LanguageSelection.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/Follow.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/WrappingLabel.hpp"

namespace parlanto::app {

namespace {

using core::Shortcut;

// The separator goes in front of an item once there is text before it: {"a", "b"} with " / " gives
// "a / b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string result;
    for (const auto& item : items) result += (result.empty() ? "" : separator) + item;
    return result;
}

std::string labels(const std::vector<Shortcut>& shortcuts) {
    std::vector<std::string> texts;
    for (const auto& shortcut : shortcuts) texts.push_back(shortcut.label());
    return joined(texts, " / ");
}

std::string languageNames(const std::vector<std::string>& codes) {
    std::vector<std::string> names;
    for (const auto& code : codes) names.push_back(languageName(code));
    return joined(names, ", ");
}

// One titled block of the preview. Each pair becomes one wrapping line such as "Wörter: 12"; the
// lines are children of the block and are deleted with it.
QWidget* column(const std::string& heading, const std::vector<std::pair<std::string, std::string>>& rows,
                QWidget* parent) {
    auto* widget = new QWidget(parent);
    auto* layout = verticalStack(*widget, 10);
    auto* title = new QLabel(QString::fromStdString(heading), widget);
    title->setFont(sizedFont(13, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(2);
    for (const auto& [label, value] : rows) {
        layout->addWidget(new WrappingLabel(QString::fromStdString(label + ": " + value), widget));
    }
    return widget;
}

}  // namespace

// Replaces a known key and keeps a count in brackets: "customUserStyles (3)" becomes "Eigene
// Schreibstile (3)".
std::string unsupportedItemName(const std::string& entry) {
    static const std::pair<const char*, const char*> names[] = {
        {"unmappedApps", "Webseiten oder unbekannte Apps"},
        {"customUserStyles", "Eigene Schreibstile"},
        {"appTranscriptionFormats", "Weitere App-Schreibstile"},
        {"format", "Unbekanntes Textformat"},
    };
    for (const auto& [key, name] : names) {
        const std::string whole(key);
        if (entry == whole) return name;
        // The " (" is part of the comparison, so that a longer word merely starting with a key,
        // such as "formats", is not taken for "format". Unknown entries come back unchanged.
        if (entry.starts_with(whole + " (")) return name + entry.substr(whole.size());
    }
    return entry;
}

std::vector<std::pair<std::string, std::string>> migrationCounts(const core::ImportPreview& preview) {
    std::vector<std::pair<std::string, std::string>> rows{
        {"Wörter", std::to_string(preview.words)},
        {"Ersetzungen", std::to_string(preview.replacements)},
        {"Gelöschte Einträge überspringen", std::to_string(preview.deleted)},
    };
    // Without duplicates the second figure would just be the sum of words and replacements, so
    // both rows are left out. With 10 words, 5 replacements and 2 duplicates it is 10 + 5 - 2 =
    // 13; deleted entries do not enter into it.
    if (preview.sourceDuplicates >= 1) {
        rows.emplace_back("Doppelte Einträge zusammenführen", std::to_string(preview.sourceDuplicates));
        rows.emplace_back("Eindeutige Einträge übernehmen",
                          std::to_string(preview.words + preview.replacements - preview.sourceDuplicates));
    }
    return rows;
}

// The languages row is there in any case; each shortcut row appears only when the preview has a
// value for it. Several shortcuts for one action share a row, separated by " / ".
std::vector<std::pair<std::string, std::string>> migrationBindings(const core::ImportPreview& preview) {
    std::vector<std::pair<std::string, std::string>> rows{{"Sprachen", languageNames(preview.languages)}};
    if (preview.shortcut) rows.emplace_back("Tastenkürzel", preview.shortcut->label());
    const auto& bindings = preview.shortcutBindings;
    if (!bindings.handsFree.empty()) rows.emplace_back("Freihändig", labels(bindings.handsFree));
    if (!bindings.copyLast.empty()) rows.emplace_back("Letzten Text kopieren", labels(bindings.copyLast));
    if (!bindings.pasteLast.empty()) rows.emplace_back("Letzten Text einfügen", labels(bindings.pasteLast));
    return rows;
}

MigrationPreview::MigrationPreview(AppModel& model, SettingsView& view, QWidget* parent)
    : QWidget(parent), model_(model), view_(view) {
    auto* layout = verticalStack(*this, 14);
    auto* title = new QLabel("Deine Wispr-Flow-Einstellungen übernehmen", this);
    title->setFont(sizedFont(19, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    preview_ = new QWidget(this);
    previewLayout_ = verticalStack(*preview_, 8);
    layout->addWidget(preview_);

    // Made without a parent; it gets its owner when it is added to the page's layout further down.
    auto* buttons = new FoldingRow;
    buttons->setSpacing(10);
    import_ = new QPushButton(this);
    useProminentStyle(*import_);
    connect(import_, &QPushButton::clicked, [this] { model_.importWispr(); });
    buttons->addWidget(import_);
    refresh_ = new QPushButton("Erneut prüfen", this);
    connect(refresh_, &QPushButton::clicked, [this] { model_.refreshImportPreview(); });
    buttons->addWidget(refresh_);
    buttons->addStretch();
    layout->addLayout(buttons);
    summary_ = secondaryLabel({}, 12, this);
    layout->addWidget(summary_);
    auto* csv = new QPushButton(QString::fromUtf8("Wörterbuch aus CSV importieren …"), this);
    connect(csv, &QPushButton::clicked, [this] { model_.importDictionaryCSV(); });
    layout->addWidget(csv, 0, Qt::AlignLeft);
    undo_ = new QPushButton(QString::fromUtf8("Letzten Wispr-Import rückgängig machen"), this);
    connect(undo_, &QPushButton::clicked, [this] { model_.undoImport(); });
    layout->addWidget(undo_, 0, Qt::AlignLeft);
    continue_ = new QPushButton(this);
    connect(continue_, &QPushButton::clicked, [this] {
        // Decided at the click from the current document. A finished onboarding leads to
        // dictation; otherwise the setup opens at the pending step, or at the practice step when
        // none is pending.
        if (model_.document->settings.onboardingComplete) {
            view_.showSection(SettingsSection::dictation);
            return;
        }
        view_.setStep(model_.pendingSetupStep().value_or(SetupStep::practice));
        view_.showSection(SettingsSection::setup);
    });
    layout->addWidget(continue_, 0, Qt::AlignLeft);
    layout->addWidget(secondaryLabel(QString::fromUtf8("Die Quelle wird nur gelesen. Wiederholter Import erzeugt keine "
                                                       "Duplikate; deine manuellen Änderungen bleiben erhalten."),
                                     12, this));
    layout->addWidget(secondaryLabel(QString::fromUtf8("Bereits von dir angepasste Sprachen, Tastenkürzel und "
                                                       "Schreibstile behalten Vorrang."),
                                     12, this));
    layout->addStretch();

    // These two fields and the preview itself decide which lines are shown, so they rebuild the
    // preview as well. The fields followed after them change only the controls, and rebuilding for
    // them would make a screen reader announce unchanged lines again.
    for (auto* field : {&model_.importRefreshing, &model_.importPreviewLoaded}) {
        follow(*field, *this, [this](const auto&) {
            showPreview();
            refresh();
        });
    }
    follow(model_.importPreview, *this, [this](const auto&) {
        showPreview();
        refresh();
    });
    for (auto* field : {&model_.importing, &model_.canUndoImport, &model_.importFailed}) {
        follow(*field, *this, [this](const auto&) { refresh(); });
    }
    follow(model_.importReceipt, *this, [this](const auto&) { refresh(); });
    follow(model_.document, *this, [this](const auto&) { refresh(); });
    showPreview();
    // Import and continue buttons are created without a caption and get it here.
    refresh();
}

QStringList MigrationPreview::previewLines() const {
    QStringList lines;
    // The search goes through all levels, so it also finds the lines inside the two columns.
    for (auto* label : preview_->findChildren<QLabel*>()) {
        // Visibility is asked relative to preview_, so the answer does not depend on the page
        // being on screen. It also leaves out lines that showPreview() has hidden but Qt has not
        // deleted yet.
        if (label->isVisibleTo(preview_)) lines << label->text();
    }
    return lines;
}

// Made anew only when the preview changes: its lines are new objects to a screen reader, who hears
// of each.
void MigrationPreview::showPreview() {
    while (auto* item = previewLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            // deleteLater() acts only when control is back in the event loop. Until then the old
            // lines are still children of preview_, so they are hidden at once.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& preview = model_.importPreview.get();
    // A running or outstanding check comes first, even if an earlier preview is still held. After
    // that a partial preview shows its errors alone, without counts that could be taken for the
    // full result.
    if (model_.importRefreshing.get() || !model_.importPreviewLoaded.get()) {
        auto* checking = new QWidget(preview_);
        auto* row = new QHBoxLayout(checking);
        row->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar(checking);
        // An empty range makes Qt show a moving busy bar instead of a percentage.
        spinner->setRange(0, 0);
        spinner->setMaximumWidth(120);
        row->addWidget(spinner);
        row->addWidget(new QLabel(QString::fromUtf8("Wispr-Flow-Einstellungen werden geprüft …"), checking));
        row->addStretch();
        previewLayout_->addWidget(checking);
    } else if (preview.isPartial()) {
        for (const auto& error : preview.errors) {
            previewLayout_->addWidget(secondaryLabel(QString::fromStdString(error), 13, preview_));
        }
    } else {
        auto* columns = new QWidget(preview_);
        auto* row = new FoldingRow(columns);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(36);
        row->addWidget(column("Wörterbuch", migrationCounts(preview), columns), 0, Qt::AlignTop);
        row->addWidget(column("Einstellungen", migrationBindings(preview), columns), 0, Qt::AlignTop);
        row->addStretch();
        previewLayout_->addWidget(columns);
        // Each entry gets its own line below the columns, for example "Ausgelassen: Eigene
        // Schreibstile (3)".
        for (const auto& entry : preview.unsupported) {
            previewLayout_->addWidget(
                secondaryLabel(QString::fromStdString("Ausgelassen: " + unsupportedItemName(entry)), 12, preview_));
        }
    }
}

void MigrationPreview::refresh() {
    const auto& preview = model_.importPreview.get();
    // A running import wins over a partial preview, so the caption stays on the progress text
    // until it ends.
    import_->setText(model_.importing.get() ? QString::fromUtf8("Einstellungen werden übernommen …")
                     : preview.isPartial()  ? "Erneut prüfen und importieren"
                                            : QString::fromUtf8("Unterstützte Einstellungen importieren"));
    // While an import runs the page is disabled as a whole: its buttons keep their state, so that
    // the focus is not handed on to the next control first.
    import_->setEnabled(model_.importing.get() || model_.canImportWispr());
    // No second check can be started from here while one is running.
    refresh_->setEnabled(!model_.importRefreshing.get());
    const auto& document = model_.document.get();
    // Describes the stored document, not the preview, so before an import it shows what is already
    // there. Since the document is followed, the numbers change as soon as a new one is set.
    summary_->setText(QString::fromStdString(
        "In Korimo Direz gespeichert: " + std::to_string(document.dictionary.size()) +
        " Wörterbucheinträge. Sprachen: " + languageNames(document.settings.languages) +
        ". Tastenkürzel: " + document.settings.shortcut.spokenLabel() + "."));
    undo_->setVisible(model_.canUndoImport.get());
    // Needs a receipt, no failure and this section being the one shown; a failed import thus does
    // not invite the user to move on.
    continue_->setVisible(!model_.importReceipt.get().empty() && !model_.importFailed.get() &&
                          view_.section() == SettingsSection::migration);
    // Tests the same flag as the click handler, so that caption and destination agree.
    continue_->setText(document.settings.onboardingComplete ? "Zum Diktieren" : "Einrichtung fortsetzen");
}

}  // namespace parlanto::app
