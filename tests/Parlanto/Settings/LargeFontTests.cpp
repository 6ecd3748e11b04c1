#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/SetupSteps.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/HistoryModel/ManualHistoryServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

using enum SettingsSection;

// A desktop font half as large again as the usual one, with dictations in the history: the views'
// texts grow with it, no label is cut off, nothing reaches past the page's right edge and no page
// needs scrolling sideways.
TEST(LargeDesktopFont, TextsGrowWithItAndNothingIsCut) {
    offscreenApplication();
    const QFont usual = QApplication::font();
    const int usualPixels = QFontInfo(usual).pixelSize();
    QFont large = usual;
    large.setPixelSize(usualPixels * 3 / 2);
    QApplication::setFont(large);
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{usual};
    EXPECT_NEAR(sizedFont(13).pixelSize(), 13 * 1.5 * usualPixels / 13.0, 1);

    FakeServices fakes;
    AppModel model{fakes.services()};
    ManualHistoryServices services;
    model.historyServices = &services;
    FakeSession session;
    SettingsView view{model, session, [] {}};
    view.resize(1120, 860);
    view.show();
    // The Wispr Flow preview found settings to take over; its columns and lines are made anew
    // during the import below.
    model.loading = false;
    model.importPreview.set(core::ImportPreview{.words = 4,
                                                .replacements = 2,
                                                .unsupported = {"format"},
                                                .languages = {"de", "en"}});
    model.importPreviewLoaded.set(true);
    std::vector<core::HistoryEntry> entries;
    for (int index = 0; index < 3; ++index) {
        entries.emplace_back(
            core::DictationResult{{}, "Ein längeres Diktat, dessen Text über mehrere Zeilen der Liste reicht " +
                                          std::to_string(index), "", false, 4, index != 1},
            services.wallClock - index * 600, core::TextStyle::original, "org.gnome.TextEditor", "Texteditor",
            core::DeliveryStatus::confirmed, index == 0, std::nullopt);
    }
    model.historyEntries.set(entries);
    model.historyTotal.set(3);
    model.latestHistory.set(entries);
    model.allHistoryStatistics.set(core::HistoryStatistics{
        .words = 123456, .dictations = 4321, .duration = 98765, .timedWords = 123456, .activeDays = 321});
    const std::vector<std::pair<SettingsSection, std::optional<SetupStep>>> pages{
        {overview, std::nullopt},   {history, std::nullopt},    {statistics, std::nullopt},
        {formatting, std::nullopt}, {dictionary, std::nullopt}, {dictation, std::nullopt},
        {privacy, std::nullopt},    {migration, std::nullopt},  {setup, SetupStep::models},
        {setup, SetupStep::wispr},  {setup, SetupStep::language},
        {setup, SetupStep::permissions}, {setup, SetupStep::practice}, {setup, SetupStep::switchover},
    };
    for (const auto& [section, step] : pages) {
        model.settingsNavigation.set(SettingsNavigation{.section = section, .setupStep = step});
        if (section == migration) {
            // An import while the section is shown.
            model.importing.set(true);
            QCoreApplication::processEvents();
            model.importReceipt.set("4 Wörter übernommen.");
            model.importPreview.modify([](auto& value) { value.words = 5; value.languages.push_back("fr"); });
            model.importing.set(false);
        }
        // Until the layouts have settled.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        SCOPED_TRACE(rawValue(section) + (step ? " " + shortTitle(*step) : ""));
        EXPECT_FALSE(view.page().horizontalScrollBar()->isVisible());
        // Nothing reaches past the right or left edge of what holds it (and so of the window).
        for (auto* widget : view.findChildren<QWidget*>()) {
            if (!widget->isVisible() || widget->isWindow()) continue;
            EXPECT_GE(widget->x(), 0) << widget->metaObject()->className() << " " << widget->objectName().toStdString();
            EXPECT_LE(widget->x() + widget->width(), widget->parentWidget()->width())
                << widget->metaObject()->className() << " \"" << widget->accessibleName().toStdString() << "\" "
                << widget->objectName().toStdString() << " in " << widget->parentWidget()->metaObject()->className();
        }
        for (auto* label : view.findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            SCOPED_TRACE(label->text().left(40).toStdString());
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            } else {
                EXPECT_GE(label->width(), label->sizeHint().width());
                EXPECT_GE(label->height(), label->sizeHint().height());
            }
        }
    }
}

}  // namespace
}  // namespace parlanto::app
