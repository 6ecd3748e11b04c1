#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/SessionActions.hpp"

class QAbstractButton;
class QDialog;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace parlanto::app {

class Announcement;
class DictationSection;
class MigrationPreview;
class ReportView;
class SetupSteps;
class ShortcutSettings;
class WindowCloseButton;

// The diagnostic report sheet's size in a window content of `content`.
QSize reportSheetSize(QSize content);

// The content of the settings and onboarding window: the sidebar with the sections, the title bar,
// the scrolling page with the error and import banners above the selected section, and the report
// sheet. It holds the view state the sections share; it lives as long as the window.
class SettingsView : public QWidget {
public:
    // `closeWindow` closes the settings window as its own close button does.
    SettingsView(AppModel& model, SessionActions& session, std::function<void()> closeWindow,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsSection section() const { return section_; }
    SetupStep step() const { return step_; }
    bool settingsExpanded() const { return settingsExpanded_; }
    // The sidebar's rows that are shown, top down.
    std::vector<SettingsSection> sidebarSections() const;
    QAbstractButton& sidebarRow(SettingsSection section);
    QAbstractButton& settingsToggle() { return *settingsToggle_; }
    QLabel& title() { return *title_; }
    QAbstractButton& reportButton() { return *reportButton_; }
    WindowCloseButton& closeButton() { return *closeButton_; }
    QScrollArea& page() { return *page_; }
    QWidget& errorBanner() { return *errorBanner_; }
    QLabel& errorText() { return *errorText_; }
    WindowCloseButton& errorCloseButton() { return *errorCloseButton_; }
    QWidget& importBanner() { return *importBanner_; }
    QLabel& importTitle() { return *importTitle_; }
    QLabel& importText() { return *importText_; }
    // The overview's note on reaching the application without a tray; absent with a tray.
    QLabel* trayNote() const { return trayNote_; }
    // The container a section's content goes into.
    QVBoxLayout& sectionPage(SettingsSection section) { return *sectionPages_.at(section); }
    // The report sheet; absent until it is first shown.
    QDialog* reportSheet() const { return reportSheet_; }
    void setStep(SetupStep step);
    // Selects a section and gives its sidebar row the focus.
    void showSection(SettingsSection section);
    SetupSteps& setupSteps() { return *setupSteps_; }
    ShortcutSettings& shortcuts() { return *shortcuts_; }
    DictationSection& dictation() { return *dictation_; }
    MigrationPreview& migrationPreview() { return *migrationPreview_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    class SidebarRow;

    QWidget* makeSidebar();
    QWidget* makeDetail(std::function<void()> closeWindow);
    void select(SettingsSection section);
    void addSectionContents(SessionActions& session);
    void addTextStyles();
    void toggleSettingsGroup();
    void applyNavigation();
    void showReport();
    void refresh();
    // Tells screen readers `text` with whatever else this turn of the event loop brings.
    void announce(const QString& text);

    AppModel& model_;
    SettingsSection section_ = SettingsSection::overview;
    SetupStep step_ = SetupStep::models;
    bool settingsExpanded_ = false;
    bool permissionsGranted_;
    std::map<SettingsSection, SidebarRow*> rows_;
    QAbstractButton* settingsToggle_ = nullptr;
    QLabel* toggleChevron_ = nullptr;
    QLabel* title_ = nullptr;
    QAbstractButton* reportButton_ = nullptr;
    WindowCloseButton* closeButton_ = nullptr;
    QScrollArea* page_ = nullptr;
    QWidget* pageContent_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;
    WindowCloseButton* errorCloseButton_ = nullptr;
    QWidget* importBanner_ = nullptr;
    QLabel* importSymbol_ = nullptr;
    QLabel* importTitle_ = nullptr;
    QLabel* importText_ = nullptr;
    QLabel* trayNote_ = nullptr;
    std::map<SettingsSection, QWidget*> sectionWidgets_;
    std::map<SettingsSection, QVBoxLayout*> sectionPages_;
    QDialog* reportSheet_ = nullptr;
    ReportView* reportView_ = nullptr;
    // The other languages are shown: one flag for every language selection of the window.
    Published<bool> showAllLanguages_{false};
    SetupSteps* setupSteps_ = nullptr;
    ShortcutSettings* shortcuts_ = nullptr;
    DictationSection* dictation_ = nullptr;
    MigrationPreview* migrationPreview_ = nullptr;
    // Banners and step changes appear without taking the focus: they are announced.
    Announcement* announcement_ = nullptr;
    QStringList pendingAnnouncements_;
    std::optional<std::string> announcedError_;
    std::string announcedReceipt_;
    QPointer<QWidget> focusBeforeImport_;
};

}  // namespace parlanto::app
