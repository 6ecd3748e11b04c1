#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <QComboBox>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>

#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/SetupSteps.hpp"
#include "Parlanto/Shell/MainMenu.hpp"
#include "Parlanto/Shell/SettingsWindow.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/HistoryModel/ManualHistoryServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/SandboxedHome.hpp"

extern char** environ;

namespace parlanto::app {
namespace {

using enum SettingsSection;

const std::string longAppName = "Außerordentlich umfangreiche Textverarbeitung mit Tabellenkalkulation und Kalender";
const std::string longText =
    "Ein längeres Diktat, dessen Text über mehrere Zeilen der Liste reicht und noch weiter, damit die Vorschau "
    "ihn kürzen muss; darin steht auch eine Adresse ohne Leerzeichen: "
    "https://beispiel.example/ein/sehr/langer/pfad/ohne/jede/gelegenheit/zum/umbrechen/der/zeile/bis/zum/ende";

// The history, statistics, dictionary and styles of a long-standing user: over a hundred dictations
// (or `count`) with long texts in applications with long names.
struct LongHistory {
    FakeServices fakes;
    AppModel model{fakes.services()};
    ManualHistoryServices services;

    explicit LongHistory(int count = 115) {
        model.historyServices = &services;
        model.loading = false;
        std::vector<core::HistoryEntry> entries;
        for (int index = 0; index < count; ++index) {
            entries.emplace_back(core::DictationResult{{}, index % 2 ? longText : "Kurz", "", false, 4, index % 3 != 1},
                                 services.wallClock - index * 3600, core::TextStyle::original, "org.example.Lang",
                                 longAppName, core::DeliveryStatus::confirmed, index % 4 == 0, std::nullopt);
        }
        model.historyEntries.set(entries);
        model.historyTotal.set(count);
        model.latestHistory.set(std::vector<core::HistoryEntry>(entries.begin(), entries.begin() + std::min(count, 5)));
        core::HistoryStatistics statistics{
            .words = 5'812'345, .dictations = 42'345, .duration = 98765, .timedWords = 123456, .activeDays = 1321};
        for (int index = 0; index < 4; ++index) {
            statistics.apps.push_back({"org.example.Lang" + std::to_string(index), longAppName, 1'234'567 - index, 40});
        }
        model.allHistoryStatistics.set(statistics);
        model.historyStatistics.set(statistics);
        model.document.modify([](auto& document) {
            for (int index = 0; index < 30; ++index) {
                document.dictionary.push_back(core::DictionaryEntry{
                    .id = "entry" + std::to_string(index),
                    .phrase = "Donaudampfschifffahrtsgesellschaftskapitänswitwenrentenversicherung" + std::to_string(index),
                    .replacement = longText,
                    .manuallyModified = index % 2 == 0});
            }
            document.settings.appStyles["org.example.Lang"] = core::TextStyle::original;
        });
    }
};

// `widget` and what it is, for a failure message.
std::string described(const QWidget& widget) {
    const auto* label = qobject_cast<const QLabel*>(&widget);
    return std::string(widget.metaObject()->className()) + " " + widget.objectName().toStdString() + " \"" +
           (label ? label->text() : widget.accessibleName()).left(40).toStdString() + "\" in " +
           widget.parentWidget()->metaObject()->className() + " " + widget.parentWidget()->objectName().toStdString();
}

// A label of free text cut to its room with "…", whose whole value is its name and tooltip.
bool elided(const QLabel& label) {
    const auto shown = label.text();
    return shown.endsWith(QString::fromUtf8("…")) && !shown.endsWith(QString::fromUtf8(" …")) &&
           label.accessibleName().size() > shown.size() && label.toolTip().contains(label.accessibleName());
}

// Every shown widget of `view` lies inside what holds it and inside the viewport of the scroll area it
// is in; nothing scrolls sideways; every label shows its whole text, but for long free text that is
// elided with its whole value in its name and tooltip; no number and no heading is elided, and no
// word of a wrapping text is cut.
void expectAllWithinTheirViewports(QWidget& view) {
    for (auto* area : view.findChildren<QScrollArea*>()) {
        if (area->isVisible()) {
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << described(*area);
        }
    }
    for (auto* widget : view.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow()) continue;
        EXPECT_GE(widget->x(), 0) << described(*widget);
        EXPECT_LE(widget->x() + widget->width(), widget->parentWidget()->width()) << described(*widget);
        // A button or a picker shows its whole text.
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget)) {
            EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << described(*widget);
        }
        // A button that lays out lines of its own is as high as they need, at the font they are shown in.
        if (qobject_cast<QAbstractButton*>(widget) && widget->layout()) {
            EXPECT_GE(widget->height(), widget->layout()->minimumSize().height()) << described(*widget);
        }
        for (auto* holder = widget->parentWidget(); holder && holder != &view; holder = holder->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(holder);
            if (!area || widget == area->viewport() || !area->viewport()->isAncestorOf(widget)) continue;
            const int left = widget->mapTo(area->viewport(), QPoint()).x();
            EXPECT_GE(left, 0) << described(*widget) << " in its scroll area";
            EXPECT_LE(left + widget->width(), area->viewport()->width()) << described(*widget) << " in its scroll area";
            break;
        }
    }
    for (auto* label : view.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        // A figure (a count, a rate, a time) is never elided.
        const bool number = label->text().contains(QRegularExpression("^\\d"));
        EXPECT_FALSE(number && label->text().endsWith(QString::fromUtf8("…"))) << described(*label);
        EXPECT_FALSE(label->font().weight() >= QFont::DemiBold && elided(*label)) << described(*label);
        if (label->wordWrap()) {
            // Its longest word fits on a line.
            EXPECT_GE(label->width(), label->minimumSizeHint().width()) << described(*label);
            // A label held to a greatest height shows what fits in it.
            EXPECT_GE(label->height(), std::min(label->heightForWidth(label->width()), label->maximumHeight()))
                << described(*label);
        } else if (label->hasHeightForWidth()) {
            // Free text in lines of its width: as high as its lines there, elided or not.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << described(*label);
        } else if (!elided(*label)) {
            EXPECT_GE(label->height(), label->sizeHint().height()) << described(*label);
            if (label->width() >= label->sizeHint().width()) continue;
            // Narrower than its whole text on one line: each of its lines fits.
            for (const auto& line : label->text().split('\n')) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                    << described(*label);
            }
        }
    }
}

// Until the layouts have settled: a page shown after the history's long list takes a turn more.
void settle() {
    for (int turn = 0; turn < 6; ++turn) QCoreApplication::processEvents();
}

// A screen of `dotsPerInch` rather than the usual 96, as a desktop's font setting makes it: the
// offscreen platform takes it as it starts, so the test runs again in a process of its own with it.
bool ranAtLargeFont(const std::string& test, int dotsPerInch) {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && std::string_view(platform).starts_with("offscreen:")) {
        return false;
    }
    const auto screen = std::filesystem::temp_directory_path() / ("parlanto-large-font-" + std::to_string(::getpid()) + ".json");
    std::ofstream(screen) << R"({"screens": [{"name": "Large", "x": 0, "y": 0, "width": 2560, "height": 1600, )"
                          << R"("logicalDpi": )" << dotsPerInch << R"(, "logicalBaseDpi": )" << dotsPerInch
                          << R"(, "dpr": 1}]})";
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen:configfile=" + screen.string()};
    // The child runs its one test whole, whatever shard of the suite this process runs.
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        if (!entry.starts_with("GTEST_") && !entry.starts_with("QT_QPA_PLATFORM=")) environment.emplace_back(entry);
    }
    std::vector<char*> environmentPointers;
    for (auto& variable : environment) environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    char* arguments[] = {program.data(), filter.data(), nullptr};
    pid_t child = 0;
    EXPECT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environmentPointers.data()), 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove(screen);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run at " << dotsPerInch << " dots per inch failed";
    return true;
}

// Every page of the settings window, in a window of `size`, with a long history and a Wispr Flow
// import run while its section is shown: every view lays itself out to its viewport's width, no label
// is cut off and no number elided.
void expectEveryPageFits(QSize size) {
    // An application of the desktop with a long name, to give a style of its own, in a home of the
    // test's own: the one the application was made with may be gone.
    const testsupport::SandboxedHome home;
    const auto applications = home.dataHome() / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "org.example.Lang.desktop")
        << "[Desktop Entry]\nType=Application\nName=" << longAppName << "\nExec=true\n";

    LongHistory dictations;
    auto& model = dictations.model;
    FakeSession session;
    SettingsView view{model, session, [] {}};
    view.resize(size);
    view.show();
    // The Wispr Flow preview found settings to take over; its columns and lines are made anew
    // during the import below.
    model.importPreview.set(core::ImportPreview{.words = 4,
                                                .replacements = 2,
                                                .unsupported = {"format"},
                                                .languages = {"de", "en", "es", "it", "nl"}});
    model.importPreviewLoaded.set(true);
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
        settle();
        SCOPED_TRACE(rawValue(section) + (step ? " " + shortTitle(*step) : "") + " in " +
                     std::to_string(size.width()) + " × " + std::to_string(size.height()));
        expectAllWithinTheirViewports(view);
    }
}

// At a desktop font half as large again as the usual one, with a long history: the views' texts grow
// with it and every page fits its viewport.
TEST(LargeDesktopFont, EveryViewFitsItsViewport) {
    if (ranAtLargeFont("LargeDesktopFont.EveryViewFitsItsViewport", 144)) return;
    offscreenApplication();
    ASSERT_NEAR(desktopFontScale(), 1.5, 0.2);
    expectEveryPageFits({1120, 860});
}

// At twice the usual font, every page fits the usual window by wrapping its texts, and a window as
// large as the screen gives the pages its room: the settings' column grows past the 800 pixels that
// hold it at the usual font.
TEST(LargeDesktopFont, AtTwiceTheUsualFontPagesWrapAndGrowWithTheWindow) {
    if (ranAtLargeFont("LargeDesktopFont.AtTwiceTheUsualFontPagesWrapAndGrowWithTheWindow", 192)) return;
    offscreenApplication();
    ASSERT_NEAR(desktopFontScale(), 2, 0.2);
    const auto screen = QGuiApplication::primaryScreen()->availableSize();
    expectEveryPageFits({1120, 860});
    expectEveryPageFits(screen);

    LongHistory dictations;
    FakeSession session;
    SettingsView view{dictations.model, session, [] {}};
    view.resize(screen);
    view.show();
    dictations.model.settingsNavigation.set(SettingsNavigation{.section = privacy});
    settle();
    QLabel* paragraph = nullptr;
    for (auto* label : view.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith("Audio wird nur im Speicher")) paragraph = label;
    }
    ASSERT_NE(paragraph, nullptr);
    EXPECT_GT(paragraph->width(), 800);
}

// At twice the usual font in the usual window, each dictionary row shows its phrase and its
// replacement whole: both lines lie inside the row's button, and each row ends above the next.
TEST(LargeDesktopFont, AtTwiceTheUsualFontDictionaryRowsShowBothLines) {
    if (ranAtLargeFont("LargeDesktopFont.AtTwiceTheUsualFontDictionaryRowsShowBothLines", 192)) return;
    offscreenApplication();
    LongHistory dictations;
    FakeSession session;
    SettingsView view{dictations.model, session, [] {}};
    view.resize(1120, 860);
    view.show();
    dictations.model.settingsNavigation.set(SettingsNavigation{.section = dictionary});
    settle();
    std::vector<QWidget*> rows;
    for (auto* row : view.findChildren<QWidget*>("entry")) {
        if (row->isVisible()) rows.push_back(row);
    }
    std::ranges::sort(rows, {}, [](const QWidget* row) { return row->y(); });
    ASSERT_EQ(rows.size(), dictations.model.document->dictionary.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const auto* button = rows[index]->findChild<QWidget*>("edit");
        const auto lines = button->findChildren<QLabel*>();
        ASSERT_EQ(lines.size(), 2u);
        for (const auto* line : lines) {
            EXPECT_TRUE(button->rect().contains(line->geometry())) << "row " << index << ": " << described(*line);
            EXPECT_GE(line->height(), line->fontMetrics().height()) << "row " << index << ": " << described(*line);
        }
        EXPECT_TRUE(rows[index]->rect().contains(button->geometry())) << "row " << index;
        if (index + 1 < rows.size()) {
            EXPECT_LE(rows[index]->geometry().bottom(), rows[index + 1]->y()) << "row " << index;
        }
    }
}

// At the usual font, every page fits the smallest window the settings allow, and the usual one.
TEST(LargeDesktopFont, AtTheUsualFontEveryPageFitsTheSmallestWindow) {
    offscreenApplication();
    expectEveryPageFits({640, 560});
    expectEveryPageFits({1120, 860});
}

// At the usual font in the smallest window, long application names in the history give no sideways
// scrolling, and Tab from a row to its buttons leaves the list where it is.
TEST(LargeDesktopFont, TabToARowsButtonsKeepsTheHistoryInPlace) {
    offscreenApplication();
    LongHistory dictations;
    FakeSession session;
    SettingsView view{dictations.model, session, [] {}};
    view.resize(view.minimumSize());
    view.show();
    dictations.model.settingsNavigation.set(SettingsNavigation{.section = history});
    settle();
    expectAllWithinTheirViewports(view);
    QWidget* row = nullptr;
    for (auto* open : view.findChildren<QWidget*>("open")) {
        if (open->isVisible()) row = open;
        if (row) break;
    }
    ASSERT_NE(row, nullptr);
    row->setFocus(Qt::TabFocusReason);
    for (int press = 0; press < 2; ++press) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        settle();
        ASSERT_TRUE(qobject_cast<QToolButton*>(QApplication::focusWidget()));
        for (auto* area : view.findChildren<QScrollArea*>()) EXPECT_EQ(area->horizontalScrollBar()->value(), 0);
    }
}

// In the usual window, at the usual font and at twice it, the history's list scrolls with the page:
// once scrolled to its first row, at least three whole rows show.
void expectThreeWholeHistoryRows() {
    LongHistory dictations;
    FakeSession session;
    SettingsView view{dictations.model, session, [] {}};
    view.resize(1120, 860);
    view.show();
    dictations.model.settingsNavigation.set(SettingsNavigation{.section = history});
    settle();
    QScrollArea* list = nullptr;
    for (auto* area : view.findChildren<QScrollArea*>()) {
        if (!list && area->isVisible() && area->findChild<QWidget*>("open")) list = area;
    }
    ASSERT_NE(list, nullptr);
    std::vector<QWidget*> rows;
    for (auto* open : list->widget()->findChildren<QWidget*>("open")) {
        if (open->isVisible()) rows.push_back(open->parentWidget());
    }
    ASSERT_GE(rows.size(), 3u);
    list->verticalScrollBar()->setValue(rows.front()->mapTo(list->widget(), QPoint()).y());
    settle();
    int whole = 0;
    for (auto* row : rows) {
        const QRect shown(row->mapTo(list->viewport(), QPoint()), row->size());
        if (list->viewport()->rect().contains(shown)) ++whole;
    }
    EXPECT_GE(whole, 3) << "the list is " << list->viewport()->height() << " pixels high";
}

TEST(LargeDesktopFont, TheHistoryShowsThreeWholeRows) {
    offscreenApplication();
    expectThreeWholeHistoryRows();
}

TEST(LargeDesktopFont, AtTwiceTheUsualFontTheHistoryShowsThreeWholeRows) {
    if (ranAtLargeFont("LargeDesktopFont.AtTwiceTheUsualFontTheHistoryShowsThreeWholeRows", 192)) return;
    offscreenApplication();
    ASSERT_NEAR(desktopFontScale(), 2, 0.2);
    expectThreeWholeHistoryRows();
}

// Verlauf in the usual window, with hundreds of dictations and with two: the page scrolls by one
// scroll bar, which shows only where there is something to scroll.
void expectOneScrollBarOnTheHistory() {
    for (const int count : {400, 2}) {
        SCOPED_TRACE(std::to_string(count) + " dictations");
        LongHistory dictations(count);
        FakeSession session;
        SettingsView view{dictations.model, session, [] {}};
        view.resize(1120, 860);
        view.show();
        dictations.model.settingsNavigation.set(SettingsNavigation{.section = history});
        settle();
        std::vector<QScrollBar*> shown;
        for (auto* bar : view.findChildren<QScrollBar*>()) {
            if (bar->isVisible() && bar->orientation() == Qt::Vertical) shown.push_back(bar);
        }
        EXPECT_LE(shown.size(), 1u) << "a second scroll bar beside the list";
        if (count > 2) EXPECT_EQ(shown.size(), 1u);
        for (auto* bar : shown) EXPECT_GT(bar->maximum(), 0) << "a scroll bar with nothing to scroll";
    }
}

TEST(LargeDesktopFont, TheHistoryScrollsByOneScrollBar) {
    offscreenApplication();
    expectOneScrollBarOnTheHistory();
}

TEST(LargeDesktopFont, AtTwiceTheUsualFontTheHistoryScrollsByOneScrollBar) {
    if (ranAtLargeFont("LargeDesktopFont.AtTwiceTheUsualFontTheHistoryScrollsByOneScrollBar", 192)) return;
    offscreenApplication();
    ASSERT_NEAR(desktopFontScale(), 2, 0.2);
    expectOneScrollBarOnTheHistory();
}

// Dictations as they are kept: a letter of short paragraphs, a paragraph of a line or two, a long
// text without paragraphs and a word.
const std::vector<std::string> rowTexts{
    "Hallo Anna,\n\nvielen Dank für die Unterlagen von gestern. Ich schicke dir bis Freitag meine Anmerkungen.\n\n"
    "Viele Grüße,\nJonas",
    "Bitte denk daran, die Unterlagen für das Treffen am Donnerstag mitzubringen, und sag Maria Bescheid.",
    longText, "Kurz"};

// Verlauf as the settings window first opens on it, at the size the window was left at (`size`), with
// `count` dictations: every row's text shows whole lines, whether or not the page needs its scroll
// bar. Its label is as high as the lines it shows, in its row and above the row's time, and where
// text is left out its last line ends in "…".
void expectWholeRowTextsOnFirstOpening(QSize size, int count) {
    SCOPED_TRACE(std::to_string(count) + " dictations in " + std::to_string(size.width()) + " × " +
                 std::to_string(size.height()));
    QWidget left;
    left.resize(size);
    QSettings("Parlanto", "Parlanto").setValue("Parlanto.Settings", left.saveGeometry());
    LongHistory dictations(count);
    auto& model = dictations.model;
    model.historyEntries.modify([](auto& entries) {
        for (std::size_t index = 0; index < entries.size(); ++index) entries[index].text = rowTexts[index % rowTexts.size()];
    });
    model.settingsNavigation.set(SettingsNavigation{.section = history});
    MainMenu menu(model, [] {});
    FakeSession session;
    SettingsWindow settings(model, session, menu);
    settings.show();
    settle();
    ASSERT_EQ(settings.window()->size(), size);
    const auto simplified = [](QString text) { return text.replace(QChar::LineSeparator, ' ').simplified(); };
    int rows = 0;
    for (auto* open : settings.window()->findChildren<QWidget*>("open")) {
        if (!open->isVisible()) continue;
        ++rows;
        const auto* text = open->findChild<QLabel*>("text");
        const auto* time = open->findChild<QLabel*>("time");
        const QString shown = text->text();
        SCOPED_TRACE("row " + std::to_string(rows) + " showing \"" + shown.toStdString() + "\" in " +
                     std::to_string(text->width()) + " × " + std::to_string(text->height()));
        const auto lines = text->fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX),
                                                            Qt::AlignLeft | Qt::AlignTop, shown);
        EXPECT_GE(text->contentsRect().height(), lines.height());
        EXPECT_LE(lines.width(), text->contentsRect().width());
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8("…")) || simplified(shown) == simplified(text->accessibleName()));
        EXPECT_TRUE(open->rect().contains(text->geometry()));
        EXPECT_GT(time->y(), text->geometry().bottom());
        EXPECT_TRUE(open->parentWidget()->rect().contains(open->geometry()));
    }
    EXPECT_GE(rows, std::min(count, 10));
}

TEST(LargeDesktopFont, AtTwiceTheUsualFontHistoryRowsShowWholeLinesInTheUsualWindow) {
    if (ranAtLargeFont("LargeDesktopFont.AtTwiceTheUsualFontHistoryRowsShowWholeLinesInTheUsualWindow", 192)) return;
    offscreenApplication();
    ASSERT_NEAR(desktopFontScale(), 2, 0.2);
    for (const int count : {2, 120}) expectWholeRowTextsOnFirstOpening({1120, 860}, count);
}

TEST(LargeDesktopFont, HistoryRowsShowWholeLinesInTheSmallestWindow) {
    offscreenApplication();
    for (const int count : {2, 120}) expectWholeRowTextsOnFirstOpening({640, 560}, count);
}

}  // namespace
}  // namespace parlanto::app
