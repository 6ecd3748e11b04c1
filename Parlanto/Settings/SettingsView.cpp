/*
 * Builds the settings window's content, a sidebar of section rows beside a title bar and one
 * scrolling page, and keeps it in step with the model. The constructor makes both sides first and
 * the section contents last, because these go into the pages made with the detail side. Changes of
 * section, setup step, error or import state end in refresh(), which derives visibility, texts,
 * banners and the scroll bar from the current state. Texts for screen readers are gathered and
 * told together on a later turn of the event loop.
 */
#include "Parlanto/Settings/SettingsView.hpp"

#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QInputDialog>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "Parlanto/DictionaryEditor/Widgets/DictionaryEditorView.hpp"
#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/HistoryViews/Widgets/DashboardView.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryView.hpp"
#include "Parlanto/HistoryViews/Widgets/StatisticsView.hpp"
#include "Parlanto/ReportView/ReportText.hpp"
#include "Parlanto/ReportView/Widgets/ReportView.hpp"
#include "Parlanto/Settings/Content/DesktopApplications.hpp"
#include "platform/Workspace/DesktopApplications.hpp"
#include "Parlanto/Settings/Content/TextStylesSection.hpp"
#include "Parlanto/Settings/DictationSection.hpp"
#include "Parlanto/Settings/LanguageSelection.hpp"
#include "Parlanto/Settings/MigrationPreview.hpp"
#include "Parlanto/Settings/ModelsStep.hpp"
#include "Parlanto/Settings/PermissionsStep.hpp"
#include "Parlanto/Settings/PracticeStep.hpp"
#include "Parlanto/Settings/PrivacySection.hpp"
#include "Parlanto/Settings/SetupSteps.hpp"
#include "Parlanto/Settings/ShortcutSettings.hpp"
#include "Parlanto/Settings/SwitchoverStep.hpp"
#include "Parlanto/Settings/TextStylesView.hpp"
#include "Parlanto/Settings/WindowCloseButton.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "Parlanto/Shell/ReturnPress.hpp"
#include "Parlanto/Shell/SymbolButton.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/Follow.hpp"
#include "Parlanto/Shell/QtFilePanels.hpp"
#include "ParlantoCore/Contracts/Shortcut.hpp"

namespace parlanto::app {

namespace {

// Q, which with Control quits through the main menu.
constexpr std::uint16_t quitKeyCode = 12;

// Reads the bytes as UTF-8, so umlauts in section titles and messages survive.
QString qText(const std::string& value) { return QString::fromStdString(value); }

QLabel* symbolLabel(const std::string& symbol, const QColor& colour, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(symbol, colour, size));
    return label;
}

// A row of a symbol and a text.
QWidget* symbolAndText(const std::string& symbol, const QString& text, const QFont& font, const QColor& colour,
                       int spacing, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // pixelSize() is -1 for a font set in points, so the font passed in must be sized in pixels
    // for the symbol to match its text.
    layout->addWidget(symbolLabel(symbol, colour, font.pixelSize(), row));
    auto* label = new QLabel(text, row);
    label->setFont(font);
    label->setWordWrap(true);
    setTextColour(*label, colour);
    layout->addWidget(label, 1);
    return row;
}

// The history's sections lay out rows, tiles and bars across whatever room the window gives; the
// others are lines of text and controls, which read well only so wide.
bool takesTheWholeWidth(SettingsSection section) {
    return section == SettingsSection::overview || section == SettingsSection::history ||
           section == SettingsSection::statistics;
}

// The spacing between the items of a section's content.
int sectionSpacing(SettingsSection section) {
    // Sections not named here get 0: on the overview, for instance, this layout puts no gap
    // between the tray note and the dashboard.
    switch (section) {
    case SettingsSection::setup:
    case SettingsSection::migration: return 24;
    case SettingsSection::dictation: return 16;
    case SettingsSection::formatting:
    case SettingsSection::privacy: return 20;
    default: return 0;
    }
}

// A banner: a tinted rounded rectangle around its content.
class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent) : QWidget(parent) {}
    void setTint(QColor tint, double opacity) {
        // Replaces whatever alpha the colour came with: 0.09 leaves a tint that is 9 percent
        // opaque, so the text on it stays readable.
        tint.setAlphaF(opacity);
        tint_ = tint;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint_);
        painter.drawRoundedRect(rect(), 8, 8);
    }

private:
    QColor tint_;
};

}  // namespace

// Leaves 24 pixels free on each side of the window's content, within limits of 530 to 860 wide and
// 400 to 720 high. A content of 640 x 560 gives 592 x 512; one of 1000 x 900 would give 952 x 852
// and is held to 860 x 720. The lower limits win over the margin, so a sheet can be larger than a
// very small window.
QSize reportSheetSize(QSize content) {
    return {std::min(std::max(content.width() - 48, 530), 860), std::min(std::max(content.height() - 48, 400), 720)};
}

// A section of the sidebar: its symbol and title, tinted while selected, with our own focus ring.
class SettingsView::SidebarRow : public QAbstractButton {
public:
    // The text set here serves both the painting and the accessible name. The row follows the
    // shared keyboard flag because its focus ring depends on it, and that flag can change while
    // the focus stays where it is.
    SidebarRow(SettingsSection section, QWidget* parent) : QAbstractButton(parent), section_(section) {
        setText(qText(rawValue(section)));
        // Read as a tab of the window's pages, by its title as written ("Text & Stil" keeps its "&").
        setAccessibleRole(*this, QAccessible::PageTab);
        setAccessibleName(text());
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(fontMetrics().height() + 18);
        connect(&FocusPresentation::shared(), &FocusPresentation::keyboardNavigationAssigned, this,
                [this] { update(); });
    }
    void setSelected(bool selected) {
        selected_ = selected;
        // Screen readers hear the selected row as selected.
        setCheckable(true);
        // setChecked() has no effect on a button that is not checkable, so the row has to be made
        // checkable first.
        setChecked(selected);
        update();
    }

protected:
    // A click would otherwise toggle the checked state, and clicking the selected row would
    // uncheck it. Only setSelected() changes the state, so it keeps matching the section shown.
    void nextCheckState() override {}
    void keyPressEvent(QKeyEvent* event) override {
        // Return opens the row's section, as Space does.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        // The other keys keep their usual meaning, Space among them, which the base class turns
        // into a click.
        QAbstractButton::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn in by one pixel on each side: the ring's pen is 2 wide and centred on the outline,
        // so it would otherwise be cut off at the widget's edge.
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        auto accent = palette().color(QPalette::Highlight);
        if (selected_) {
            QColor tint = accent;
            tint.setAlphaF(0.13);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawRoundedRect(area, 7, 7);
        }
        // The ring shows only during keyboard use; a row that got the focus by a click is marked
        // by its tint alone.
        if (hasFocus() && FocusPresentation::shared().keyboardNavigation()) {
            painter.setPen(QPen(accent, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(area, 7, 7);
        }
        const auto colour = palette().color(QPalette::WindowText);
        const auto symbol = symbolPixmap(symbolName(section_), colour, 15);
        // Centred by the size in logical pixels, since the pixmap may hold more device pixels on a
        // dense screen. In a row 36 high, a symbol 16 high starts at y = 10.
        painter.drawPixmap(QPointF(10, (height() - symbol.deviceIndependentSize().height()) / 2), symbol);
        painter.setPen(colour);
        // Starts at 34 to clear the symbol, which begins at 10. Without the mnemonic flag an "&"
        // in the title is drawn as it stands.
        painter.drawText(rect().adjusted(34, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    SettingsSection section_;
    bool selected_ = false;
};

// permissionsGranted_ starts from the model's present values, so permissions granted before the
// window was made do not count as a change and do not move the setup on. The model is held by
// reference and has to outlive the view.
SettingsView::SettingsView(AppModel& model, SessionActions& session, std::function<void()> closeWindow,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      permissionsGranted_(model.microphoneGranted.get() && model.accessibilityGranted.get()) {
    // Set before any child is made: the children inherit it, and makeSidebar() takes font() and
    // fontMetrics() from this widget for its sizes.
    setFont(sizedFont(13));
    setMinimumSize(640, 560);
    announcement_ = new Announcement(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeSidebar());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    layout->addWidget(divider);
    layout->addWidget(makeDetail(std::move(closeWindow)), 1);
    // Needs sectionWidgets_ and sectionPages_, which makeDetail() has filled by now.
    addSectionContents(session);

    // Whatever takes the focus inside a scrolling page shows, however it came there: Tab from the
    // sidebar into the page, a click, a list made anew.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The new widget is null when the focus leaves the application, and it may also lie in
        // another window, such as a dialog.
        if (!now || !isAncestorOf(now)) return;
        // Ends at this view because the check above has shown it to be an ancestor. Each scroll
        // area on the way up is scrolled, so a control in a nested one shows as well.
        for (auto* parent = now->parentWidget(); parent != this; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent)) area->ensureWidgetVisible(now);
        }
    });
    follow(model_.settingsNavigation, *this, [this](const auto&) { applyNavigation(); });
    // A finished import has done what the "wispr" step is there for, so the setup moves on to the
    // languages; on other steps or sections nothing moves.
    follow(model_.importRevision, *this, [this](const auto&) {
        if (section_ == SettingsSection::setup && step_ == SetupStep::wispr) setStep(SetupStep::language);
    });
    // Acts on the moment both permissions are there, not on each change. With the microphone
    // granted first, the combined value stays false and nothing happens; granting accessibility
    // then makes it true and opens the practice step. The combined value is stored in any section,
    // so permissions granted elsewhere do not make the setup jump later.
    const auto permissionsChanged = [this](const auto&) {
        const bool granted = model_.microphoneGranted.get() && model_.accessibilityGranted.get();
        const bool changed = granted != permissionsGranted_;
        permissionsGranted_ = granted;
        if (changed && granted && section_ == SettingsSection::setup && step_ == SetupStep::permissions) {
            setStep(SetupStep::practice);
        }
    };
    follow(model_.microphoneGranted, *this, permissionsChanged);
    follow(model_.accessibilityGranted, *this, permissionsChanged);
    follow(model_.errorMessage, *this, [this](const auto&) { refresh(); });
    follow(model_.importing, *this, [this](const auto&) { refresh(); });
    follow(model_.importReceipt, *this, [this](const auto&) { refresh(); });
    follow(model_.importFailed, *this, [this](const auto&) { refresh(); });
    // Picks up a request made before this view existed. Without one it returns at once, which is
    // why refresh() is called as well.
    applyNavigation();
    refresh();
}

SettingsView::~SettingsView() = default;

// Makes the rows of both groups at once and puts them into rows_. Opening the settings group later
// only shows rows that already exist, so their order and their connections never change.
QWidget* SettingsView::makeSidebar() {
    auto* sidebar = new QWidget(this);
    // Wide enough for its rows' names in the desktop's font.
    sidebar->setFixedWidth(scaledByDesktopFont(195));
    sidebar->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(4);
    const auto text = palette().color(QPalette::WindowText);

    auto* header = symbolAndText("waveform", "Korimo Direz", sizedFont(17, QFont::DemiBold), text, 10, sidebar);
    // Replaces the zero margins that symbolAndText() has set, to set the name apart from the rows
    // below.
    header->layout()->setContentsMargins(0, 12, 0, 28);
    layout->addWidget(header);
    // Made in the order of the screen, which is the order of Tab.
    for (const auto& group : {std::vector(primarySettingsSections.begin(), primarySettingsSections.end()),
                              std::vector(settingsGroupSections.begin(), settingsGroupSections.end())}) {
        for (auto section : group) {
            auto* row = new SidebarRow(section, sidebar);
            // refresh() looks up a row for each entry of allSettingsSections with at(), which
            // throws for a missing one: a new section has to be in one of the two groups here as
            // well.
            rows_[section] = row;
            connect(row, &QAbstractButton::clicked, [this, section] { showSection(section); });
            layout->addWidget(row);
        }
    }
    layout->addStretch();

    auto* toggle = new QPushButton(sidebar);
    toggle->setFlat(true);
    toggle->setToolTip(QString::fromUtf8("Kürzel, Sprachen, Einrichtung und Datenschutz"));
    // The visible word is a label inside the button, whose own text is empty, so screen readers
    // need the name set here.
    toggle->setAccessibleName("Einstellungen");
    toggle->setAccessibleDescription(toggle->toolTip());
    auto* toggleLayout = new QHBoxLayout(toggle);
    toggleLayout->setContentsMargins(10, 10, 10, 10);
    toggleLayout->addWidget(symbolAndText("gearshape", "Einstellungen", font(), text, 6, toggle));
    toggleLayout->addStretch();
    // Its picture is set by refresh(), as it depends on whether the group is open.
    toggleChevron_ = new QLabel(toggle);
    toggleLayout->addWidget(toggleChevron_);
    // A push button takes its size from its own text, empty here, and not from the layout inside
    // it. The height is therefore set by hand: one line of text plus the margins of 10 above and
    // below.
    toggle->setMinimumHeight(fontMetrics().height() + 20);
    pointerAwareFocus(*toggle);
    connect(toggle, &QPushButton::clicked, [this] { toggleSettingsGroup(); });
    settingsToggle_ = toggle;
    layout->addWidget(toggle);

    const auto secondary = secondaryColour(palette());
    auto* local = symbolAndText("lock.fill", "Audio bleibt auf deinem Rechner", sizedFont(11), secondary, 6, sidebar);
    layout->addWidget(local);
    auto* version = new QLabel(QString::fromUtf8("Version 0.1.1 · Lokal"), sidebar);
    version->setFont(sizedFont(11));
    QColor tertiary = text;
    tertiary.setAlphaF(0.3);
    setTextColour(*version, tertiary);
    layout->addWidget(version);
    return sidebar;
}

// Makes the title bar, the two banners and an empty page for each section, but no section
// contents. Title, banner texts and visibility are left to refresh(), so nothing made here is
// ready to show until that has run.
QWidget* SettingsView::makeDetail(std::function<void()> closeWindow) {
    auto* detail = new QWidget(this);
    auto* layout = new QVBoxLayout(detail);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(28, 32, 28, 20);
    title_ = new QLabel(detail);
    title_->setFont(sizedFont(28, QFont::Bold));
    titleBar->addWidget(title_);
    titleBar->addStretch();
    auto* report = new SymbolButton("doc.text.magnifyingglass", 16, QSize(28, 28), secondaryColour(palette()), detail);
    report->setToolTip(QString::fromUtf8("Prüfbericht anzeigen"));
    report->setAccessibleName(QString::fromUtf8("Prüfbericht anzeigen"));
    pointerAwareFocus(*report);
    pressedByReturn(*report);
    connect(report, &QAbstractButton::clicked, [this] { showReport(); });
    reportButton_ = report;
    titleBar->addWidget(report);
    closeButton_ = new WindowCloseButton("Fenster schließen", std::move(closeWindow), detail);
    titleBar->addWidget(closeButton_);
    layout->addLayout(titleBar);

    page_ = new QScrollArea(detail);
    // Lets the content follow the width of the visible area, so that texts wrap instead of
    // scrolling sideways.
    page_->setWidgetResizable(true);
    page_->setFrameShape(QFrame::NoFrame);
    // The starting value only: refresh() switches it for the history section.
    page_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The page scrolls to whatever control takes the focus; it is no stop of its own.
    page_->setFocusPolicy(Qt::NoFocus);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    pageContent_ = new QWidget(holder);
    // The page fills the width up to its limit; what is left stays empty on the right.
    holderLayout->addWidget(pageContent_, 1, Qt::AlignTop);
    // With a stretch of 0 this item gets room only once pageContent_ has reached the maximum width
    // that refresh() gives it.
    holderLayout->addStretch(0);
    auto* content = new QVBoxLayout(pageContent_);
    content->setContentsMargins(28, 4, 28, 28);
    content->setSpacing(22);

    // Both banners come before the section widgets in the layout, so they appear at the top of
    // whichever section is shown.
    auto* error = new Banner(pageContent_);
    error->setTint(QColor(255, 149, 0), 0.09);
    auto* errorLayout = new QHBoxLayout(error);
    errorLayout->setContentsMargins(12, 12, 12, 12);
    errorLayout->addWidget(symbolLabel("exclamationmark.triangle", palette().color(QPalette::WindowText), 15, error), 0,
                           Qt::AlignTop);
    errorText_ = new QLabel(error);
    // Left to detect the format, a label would render a message that looks like markup; as plain
    // text it is shown character by character.
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(errorText_, 1, Qt::AlignTop);
    // Only clears the error in the model; the banner disappears when the changed value leads to
    // refresh().
    errorCloseButton_ = new WindowCloseButton("Fehlermeldung schließen", [this] { model_.dismissError(); }, error);
    errorLayout->addWidget(errorCloseButton_, 0, Qt::AlignTop);
    errorBanner_ = error;
    content->addWidget(error);

    // Has no tint yet: colour, symbol and title depend on whether the import failed, and refresh()
    // sets them.
    auto* receipt = new Banner(pageContent_);
    auto* receiptLayout = verticalStack(*receipt, 4);
    receiptLayout->setContentsMargins(12, 12, 12, 12);
    auto* receiptTitle = new QWidget(receipt);
    auto* receiptTitleLayout = new QHBoxLayout(receiptTitle);
    receiptTitleLayout->setContentsMargins(0, 0, 0, 0);
    receiptTitleLayout->setSpacing(6);
    importSymbol_ = new QLabel(receiptTitle);
    importTitle_ = new QLabel(receiptTitle);
    // Plain text for the title and the text below it too, so that the contents of a receipt are
    // never read as markup.
    importTitle_->setTextFormat(Qt::PlainText);
    importTitle_->setFont(sizedFont(13, QFont::DemiBold));
    receiptTitleLayout->addWidget(importSymbol_);
    receiptTitleLayout->addWidget(importTitle_, 1);
    receiptLayout->addWidget(receiptTitle);
    importText_ = new QLabel(receipt);
    importText_->setTextFormat(Qt::PlainText);
    importText_->setFont(sizedFont(12));
    importText_->setWordWrap(true);
    importText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    receiptLayout->addWidget(importText_);
    importBanner_ = receipt;
    content->addWidget(receipt);

    // Each section keeps its own widget, stacked in the same column, and refresh() leaves just the
    // selected one visible. Scroll position and bar belong to page_ and are shared, which is why
    // select() returns to the top.
    for (auto section : allSettingsSections) {
        auto* widget = new QWidget(pageContent_);
        sectionWidgets_[section] = widget;
        sectionPages_[section] = verticalStack(*widget, sectionSpacing(section));
        content->addWidget(widget);
    }
    content->addSpacing(20);
    content->addStretch();
    // The scroll area takes ownership of the holder here. Qt wants the layout of the widget in
    // place before this call, so it comes after the content has been built.
    page_->setWidget(holder);
    layout->addWidget(page_, 1);
    return detail;
}

// The sections whose rows can be seen, in screen order: the primary ones and, while the group is
// open, the settings. refresh() applies the same rule to the rows, and the two have to agree.
std::vector<SettingsSection> SettingsView::sidebarSections() const {
    std::vector<SettingsSection> shown;
    for (auto section : primarySettingsSections) shown.push_back(section);
    if (settingsExpanded_) shown.insert(shown.end(), settingsGroupSections.begin(), settingsGroupSections.end());
    return shown;
}

// Throws std::out_of_range for a section without a row. The row stays owned by the sidebar.
QAbstractButton& SettingsView::sidebarRow(SettingsSection section) { return *rows_.at(section); }

// Fills the pages made by makeDetail(). The setup steps come first, because the step widgets are
// placed in pages taken from setupSteps_. Each widget gets a parent inside its page, so none has
// to be deleted by hand.
void SettingsView::addSectionContents(SessionActions& session) {
    setupSteps_ = new SetupSteps(model_, session, *this, sectionWidgets_.at(SettingsSection::setup));
    sectionPage(SettingsSection::setup).addWidget(setupSteps_);
    setupSteps_->stepPage(SetupStep::language)
        .addWidget(new LanguageSelection(model_, showAllLanguages_, false, setupSteps_));
    setupSteps_->stepPage(SetupStep::practice).addWidget(new PracticeStep(model_, session, *this, setupSteps_));
    setupSteps_->stepPage(SetupStep::permissions).addWidget(new PermissionsStep(model_, session, setupSteps_));
    // Used by the models step and the privacy section. fromLocalFile() builds a proper file URL,
    // also for paths with spaces or a "#".
    const auto openFolder = [](const std::filesystem::path& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    setupSteps_->stepPage(SetupStep::models).addWidget(new ModelsStep(model_, *this, openFolder, setupSteps_));
    setupSteps_->stepPage(SetupStep::switchover).addWidget(new SwitchoverStep(model_, setupSteps_));
    auto* migrationPage = sectionWidgets_.at(SettingsSection::migration);
    migrationPreview_ = new MigrationPreview(model_, *this, migrationPage);
    auto& migration = sectionPage(SettingsSection::migration);
    migration.addWidget(migrationPreview_);
    auto* divider = new QFrame(migrationPage);
    divider->setFrameShape(QFrame::HLine);
    migration.addWidget(divider);
    migration.addWidget(new SwitchoverStep(model_, migrationPage));
    // A widget can have only one parent, so the setup gets a preview of its own beside the one in
    // the migration section. The same goes for the two switchover steps.
    setupSteps_->stepPage(SetupStep::wispr).addWidget(new MigrationPreview(model_, *this, setupSteps_));
    auto* dictationPage = sectionWidgets_.at(SettingsSection::dictation);
    // Kept as a member because hideEvent() has to end a running capture through it. It has to
    // exist before the dictation section, which takes it by reference.
    shortcuts_ = new ShortcutSettings(model_, dictationPage);
    auto* languages = new LanguageSelection(model_, showAllLanguages_, true, dictationPage);
    dictation_ = new DictationSection(model_, *this, *shortcuts_, *languages, dictationPage);
    sectionPage(SettingsSection::dictation).addWidget(dictation_);

    // Without a tray the launcher and this window are the ways in: the overview says so, once.
    if (!model_.trayAvailable) {
        trayNote_ = secondaryLabel(
            QString::fromUtf8("Diese Arbeitsumgebung zeigt kein Symbol im Infobereich der Leiste. Öffne Korimo Direz "
                              "über das Anwendungsmenü; das Fenster zu schließen beendet es nicht. Beenden kannst du "
                              "es im Menü „Korimo Direz“ oder mit ") +
                QString::fromStdString(core::Shortcut{.keyCode = quitKeyCode, .modifiers = core::Shortcut::control}.label()) +
                ".",
            12, sectionWidgets_.at(SettingsSection::overview));
        sectionPage(SettingsSection::overview).addWidget(trayNote_);
    }
    // The history's sections read it through its services: a model without them (one that keeps no
    // history) leaves those pages empty.
    if (model_.historyServices) {
        sectionPage(SettingsSection::overview)
            .addWidget(new DashboardView(model_, width(), sectionWidgets_.at(SettingsSection::overview)));
        sectionPage(SettingsSection::history)
            .addWidget(new HistoryView(model_, sectionWidgets_.at(SettingsSection::history)));
        sectionPage(SettingsSection::statistics)
            .addWidget(new StatisticsView(model_, sectionWidgets_.at(SettingsSection::statistics)));
    }
    addTextStyles();
    sectionPage(SettingsSection::dictionary)
        .addWidget(new DictionaryEditorView(
            model_, [this] { model_.exportSettings(); }, [this] { model_.importSettings(); },
            sectionWidgets_.at(SettingsSection::dictionary)));
    sectionPage(SettingsSection::privacy)
        .addWidget(new PrivacySection(model_, model_.supportFolder(), openFolder, sectionWidgets_.at(SettingsSection::privacy)));
    setupSteps_->placeNavigationAfterSteps();
}

// Gives the text styles their two questions to the user as functions, one to confirm and one to
// choose an application, so that both are asked from this window.
void SettingsView::addTextStyles() {
    auto* page = sectionWidgets_.at(SettingsSection::formatting);
    // Return never sends dictations away: "Abbrechen" is the default.
    const auto confirm = [](const std::string& message, const std::string& informative,
                            const std::vector<std::string>& buttons) {
        return runAlert(message, informative, buttons, true);
    };
    // Shows the choices as a list and returns the first member of the chosen pair, or nothing if
    // the dialog is cancelled. The row found in the list is used as the index into choices, so
    // pickerLines() must give one distinct line for each choice, in the same order.
    const auto chooseApp = [page](const std::vector<std::pair<std::string, std::string>>& choices,
                                  const std::string& picked) -> std::optional<std::string> {
        QStringList names;
        for (const auto& line : pickerLines(choices)) names << QString::fromStdString(line);
        QInputDialog dialog(page);
        dialog.setWindowTitle(QString::fromUtf8("App für einen Schreibstil auswählen"));
        // An open list, whose items take the focus as the arrow keys move through it, is read item
        // by item; a closed one would have to tell each new choice itself, which a screen reader
        // prefixes with the dialog and the list.
        dialog.setLabelText("App");
        // Needed for the lookup of the QListView below: without this option the dialog would offer
        // a closed combo box.
        dialog.setOption(QInputDialog::UseListViewForComboBoxItems);
        dialog.setComboBoxItems(names);
        dialog.setComboBoxEditable(false);
        // Return picks at once: the list opens on the application picked before, or on the first.
        if (!names.isEmpty()) {
            // With three choices and the second one picked before, the distance is 1 and the list
            // opens on names[1]. An unknown or empty earlier pick finds nothing and gives 0.
            const auto before = std::ranges::find(choices, picked, &std::pair<std::string, std::string>::first);
            dialog.setTextValue(names[before == choices.end() ? 0 : static_cast<int>(before - choices.begin())]);
        }
        // A list's interface gives no relation to its label: it carries the label's text as its name.
        auto* list = dialog.findChild<QListView*>();
        list->setAccessibleName("App");
        // Focused, the list is heard by its name alone: the application it opens on is told after it,
        // as each one the arrow keys move to is.
        QObject::connect(qApp, &QApplication::focusChanged, list, [list](QWidget*, QWidget* now) {
            if (now != list) return;
            // Queued, so that it runs after the focus change has been dealt with and its own
            // report has gone out.
            QMetaObject::invokeMethod(list, [list] {
                // By the time this runs the focus may have moved on, or the list may have no
                // current item to tell.
                if (!list->hasFocus() || !list->currentIndex().isValid()) return;
                QAccessibleEvent event(list, QAccessible::Focus);
                event.setChild(list->currentIndex().row());
                QAccessible::updateAccessibility(&event);
            }, Qt::QueuedConnection);
        });
        // Blocks here in an event loop of its own, so the model can change while the dialog is
        // open.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const auto index = names.indexOf(dialog.textValue());
        if (index < 0) return std::nullopt;
        return choices[static_cast<std::size_t>(index)].first;
    };
    TextStylesSection section(model_, core::KeychainStorage("com.tarvello.Parlanto", "cloud-api-key"),
                              platform::workspace::DesktopApplications::installed(), confirm);
    // The section is moved into the view and must not be used here afterwards.
    sectionPage(SettingsSection::formatting).addWidget(new TextStylesView(model_, std::move(section), chooseApp, page));
}

// A recording of a shortcut ends with the window.
void SettingsView::hideEvent(QHideEvent*) { shortcuts_->endShortcutCapture(); }

// Selects the section and moves the keyboard focus to its row. select() comes first, because
// refresh() shows the row, and a hidden widget cannot take the focus. For a section of the
// settings group, settingsExpanded_ has to be true beforehand.
void SettingsView::showSection(SettingsSection section) {
    select(section);
    rows_.at(section)->setFocus();
}

// Changes the section without touching the focus. The page returns to the top only for a different
// section; selecting the same one again keeps the reader's place and just refreshes.
void SettingsView::select(SettingsSection section) {
    const bool changed = section != section_;
    section_ = section;
    if (changed) page_->verticalScrollBar()->setValue(0);
    refresh();
}

// Goes to a setup step, whichever section is open. Setting the same step again refreshes the view
// but neither scrolls nor announces. The step is told only while the setup is on screen, since
// elsewhere the user would hear of a page that is not shown.
void SettingsView::setStep(SetupStep step) {
    const bool changed = step != step_;
    if (changed) page_->verticalScrollBar()->setValue(0);
    step_ = step;
    refresh();
    if (changed && section_ == SettingsSection::setup) {
        announce(QString::fromStdString("Schritt " + std::to_string(stepNumber(step)) + " von " +
                                        std::to_string(allSetupSteps.size()) + ": " + shortTitle(step)));
    }
}

// Gathers the texts of one turn of the event loop into a single announcement, so that one does not
// cut off another. The first text starts the timer and later ones only join the list: an error "A"
// and a receipt "B" from the same refresh() are told as "A B".
void SettingsView::announce(const QString& text) {
    if (pendingAnnouncements_.isEmpty()) {
        // With this view as context, the timer is dropped if the view is destroyed before it
        // fires.
        QTimer::singleShot(0, this, [this] {
            announcement_->announce(pendingAnnouncements_.join(' '));
            // Emptied after the telling, so the next text finds an empty list and starts a new
            // timer.
            pendingAnnouncements_.clear();
        });
    }
    pendingAnnouncements_ << text;
}

// Opening the group goes straight to the dictation section. Closing it while one of its sections
// is shown goes to the overview, as that section's row is about to disappear; closing it on a
// primary section leaves the page and the focus alone.
void SettingsView::toggleSettingsGroup() {
    settingsExpanded_ = !settingsExpanded_;
    if (settingsExpanded_) {
        showSection(SettingsSection::dictation);
    } else if (!isPrimary(section_)) {
        showSection(SettingsSection::overview);
    }
    // Needed when the group closes on a primary section: neither branch has run, and the rows and
    // the chevron still show the old state.
    refresh();
}

// Carries out the model's request to open a section, with a setup step if it names one. The order
// matters: the group is opened first, so that the row can be seen and take the focus.
void SettingsView::applyNavigation() {
    const auto& request = model_.settingsNavigation.get();
    if (!request) return;
    if (!isPrimary(request->section)) settingsExpanded_ = true;
    // Comes before the section changes. From another section, section_ is not yet the setup, so
    // setStep() stays silent, and the setup then opens with the right step already in place.
    if (request->setupStep) setStep(*request->setupStep);
    showSection(request->section);
}

// Makes the sheet at the first call and keeps it for later ones. Text and size are set anew each
// time, so the report shows the model's values as of this opening.
void SettingsView::showReport() {
    if (!reportSheet_) {
        reportSheet_ = new QDialog(this);
        reportSheet_->setWindowModality(Qt::WindowModal);
        reportSheet_->setWindowTitle(QString::fromUtf8("Prüfbericht"));
        auto* layout = new QVBoxLayout(reportSheet_);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);
        auto* header = new QHBoxLayout;
        auto* title = new QLabel(QString::fromUtf8("Prüfbericht"), reportSheet_);
        title->setFont(sizedFont(20, QFont::DemiBold));
        header->addWidget(title);
        header->addStretch();
        header->addWidget(new WindowCloseButton("Prüfbericht schließen", [this] { reportSheet_->reject(); },
                                                reportSheet_));
        layout->addLayout(header);
        reportView_ = new ReportView(reportSheet_);
        layout->addWidget(reportView_, 1);
    }
    reportView_->setMarkdown(reportText(model_.microphoneGranted.get(), model_.accessibilityGranted.get(),
                                        model_.captureStartupMilliseconds.get(), applicationResources()));
    // Goes by the window's size at this moment; resizing the window while the sheet is open does
    // not change it.
    reportSheet_->setFixedSize(reportSheetSize(size()));
    // open() returns at once, unlike exec(), so the view goes on following the model behind the
    // sheet.
    reportSheet_->open();
}

// Brings the widgets in line with the current state and can be called at any time, as often as
// wanted: announcements and the handling of the focus compare with what was remembered from the
// last call. The section widgets are switched first, since the receipt further down is told only
// where it shows.
void SettingsView::refresh() {
    for (auto section : allSettingsSections) {
        // A closed group hides its rows even if one of them is selected, so callers move to a
        // primary section when they close it.
        rows_.at(section)->setVisible(isPrimary(section) || settingsExpanded_);
        rows_.at(section)->setSelected(section == section_);
        sectionWidgets_.at(section)->setVisible(section == section_);
    }
    toggleChevron_->setPixmap(
        symbolPixmap(settingsExpanded_ ? "chevron.up" : "chevron.down", palette().color(QPalette::WindowText), 10));
    title_->setText(qText(rawValue(section_)));
    if (setupSteps_) setupSteps_->refresh();
    // The continue button depends on the section shown.
    if (migrationPreview_) migrationPreview_->refresh();
    // The settings' column is held to a width that reads well: 800 pixels, more with a larger font,
    // whose lines hold as many words as the usual font's.
    pageContent_->setMaximumWidth(takesTheWholeWidth(section_) ? QWIDGETSIZE_MAX : std::max(800, scaledByDesktopFont(800)));
    // The pages that lay themselves out to their width keep the scroll bar's room at all times. The
    // history's list, long or short by its filters, scrolls with its page, whose bar shows only where
    // there is something to scroll.
    const auto bar = section_ == SettingsSection::history ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
    // Set again, it would lay the page out at once, before the section's own layout has caught up.
    if (page_->verticalScrollBarPolicy() != bar) page_->setVerticalScrollBarPolicy(bar);

    // Told only when it differs from the last one. Dismissing it stores the empty value, so the
    // same message coming up again later is told again.
    const auto& error = model_.errorMessage.get();
    errorBanner_->setVisible(error.has_value());
    errorText_->setText(qText(error.value_or("")));
    if (error && error != announcedError_) announce(qText(*error));
    announcedError_ = error;
    // The page is disabled during an import; the control that had the focus (the import button
    // pressed) has it again afterwards.
    const bool importing = model_.importing.get();
    // True only in the first refresh of an import. In later ones the page is already disabled and
    // has lost the focus, so looking again would overwrite the remembered control.
    if (importing && page_->isEnabled()) {
        QWidget* focused = QApplication::focusWidget();
        // Focus outside the page, as on a sidebar row, is not affected by disabling the page and
        // needs no return.
        focusBeforeImport_ = focused && page_->isAncestorOf(focused) ? focused : nullptr;
    }
    page_->setEnabled(!importing);
    if (!importing && focusBeforeImport_) {
        // The control may have been hidden meanwhile, for example when the import moved the setup
        // from the "wispr" step to the languages. The focus is then left where it is.
        if (focusBeforeImport_->isVisible() && focusBeforeImport_->isEnabled()) {
            focusBeforeImport_->setFocus(Qt::OtherFocusReason);
        }
        // Forgotten in either case, so that a later refresh() does not pull the focus back once
        // the user has moved on.
        focusBeforeImport_.clear();
    }

    // The receipt of an import shows only where imports are made.
    const auto& receiptText = model_.importReceipt.get();
    const bool failed = model_.importFailed.get();
    importBanner_->setVisible(!receiptText.empty() &&
                              (section_ == SettingsSection::setup || section_ == SettingsSection::migration));
    // The cast relies on makeDetail() having made importBanner_ as a Banner.
    static_cast<Banner*>(importBanner_)->setTint(failed ? QColor(255, 149, 0) : successColour, 0.08);
    importSymbol_->setPixmap(symbolPixmap(failed ? "exclamationmark.triangle" : "checkmark.circle",
                                          palette().color(QPalette::WindowText), 13));
    importTitle_->setText(failed ? "Import nicht abgeschlossen" : "Import-Ergebnis");
    importText_->setText(qText(receiptText));
    // Told once, when it first shows: not again on coming back to where it shows.
    if (importBanner_->isVisibleTo(this) && receiptText != announcedReceipt_) {
        // isVisibleTo() asks whether the banner would show if this view did, so a receipt counts
        // as shown even while the window is hidden. The title set above opens the announcement,
        // which makes a failure heard as one.
        announce(importTitle_->text() + ": " + qText(receiptText));
        announcedReceipt_ = receiptText;
    }
    // An import starts by clearing it: its receipt is new, even in the same words.
    if (receiptText.empty()) announcedReceipt_.clear();
}

}  // namespace parlanto::app
