#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace parlanto::app {

class SettingsView;

// An item the import leaves out, by its German name: a whole key ("format", or "format (…)") is
// replaced; any other text stays as it is.
std::string unsupportedItemName(const std::string& entry);
// The dictionary counts and the settings of a preview, as (label, value).
std::vector<std::pair<std::string, std::string>> migrationCounts(const core::ImportPreview& preview);
std::vector<std::pair<std::string, std::string>> migrationBindings(const core::ImportPreview& preview);

// What an import from Wispr Flow would bring, its buttons, the CSV import and the undo.
class MigrationPreview : public QWidget {
public:
    MigrationPreview(AppModel& model, SettingsView& view, QWidget* parent = nullptr);

    // The preview's lines as shown: the checking note, the errors, or the columns and the left-out items.
    QStringList previewLines() const;
    QPushButton& importButton() { return *import_; }
    QPushButton& refreshButton() { return *refresh_; }
    QPushButton& undoButton() { return *undo_; }
    QPushButton& continueButton() { return *continue_; }
    QLabel& summary() { return *summary_; }

    void refresh();

private:
    void showPreview();

    AppModel& model_;
    SettingsView& view_;
    QWidget* preview_;
    QVBoxLayout* previewLayout_;
    QPushButton* import_;
    QPushButton* refresh_;
    QLabel* summary_;
    QPushButton* undo_;
    QPushButton* continue_;
};

}  // namespace parlanto::app
