/*
 * Builds the usage widgets, shows them and checks what a user gets: pixels, font sizes,
 * visibility, Tab order and what a screen reader is told. The bar and tile tests feed their widget
 * directly; the others set values in the fixture's model and read the result from child widgets.
 * Many of these are found by object name, so renaming one in a widget breaks the tests here.
 * Layout can wait for the event loop, which is why processEvents() stands between a change and the
 * measurements that depend on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QWindow>
#include <QLabel>
#include <QPushButton>

#include "Parlanto/HistoryViews/Widgets/ActivityBars.hpp"
#include "Parlanto/HistoryViews/Widgets/DashboardView.hpp"
#include "Parlanto/HistoryViews/Widgets/MetricTile.hpp"
#include "Parlanto/HistoryViews/Widgets/StatisticsView.hpp"
#include "Parlanto/Shell/ElidedLabel.hpp"
#include "Parlanto/Shell/DesktopFont.hpp"
#include "tests/Parlanto/HistoryViews/HistoryViewFixture.hpp"

namespace parlanto::app {
namespace {

// The first descendant of `parent` that is a `T`; Qt's own lookup by type needs a type that declares
// itself to Qt's meta-object system, which these widgets do not.
template <typename T>
T* childOfType(const QWidget& parent) {
    // findChildren lists the whole subtree, not just direct children; dynamic_cast then picks by
    // the C++ type, and nullptr means that none matches.
    for (auto* widget : parent.findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(widget)) return found;
    }
    return nullptr;
}

// The colour `over` painted with its alpha onto `under`.
QColor blended(const QColor& under, const QColor& over) {
    const double alpha = over.alphaF();
    return QColor::fromRgbF(under.redF() * (1 - alpha) + over.redF() * alpha,
                            under.greenF() * (1 - alpha) + over.greenF() * alpha,
                            under.blueF() * (1 - alpha) + over.blueF() * alpha);
}

// Allows a difference of 3 in 255 per channel, since the painter rounds the blended colour to
// whole steps and need not round as blended() does.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

// The drawn height of the bar whose centre column is `x`, counted upwards from `bottom`.
int drawnHeight(const QImage& image, int x, int bottom, const QColor& colour) {
    int height = 0;
    // Stops at the first pixel of another colour, so a mismatch already at `bottom` gives 0; `y >=
    // 0` ends the count at the image's top edge.
    for (int y = bottom; y >= 0 && near(image.pixelColor(x, y), colour); --y) ++height;
    return height;
}

using UsageWidgetTest = HistoryViewFixture;

TEST_F(UsageWidgetTest, BarsAreDrawnToScaleInTheirColours) {
    constexpr double start = 1'710'630'000;
    std::vector<core::HistoryDay> days;
    for (int day = 0; day < 14; ++day) days.push_back({start + day * 86'400.0, 0, 0});
    // Day 3 is the busiest and gets the full 86; day 9 has a quarter of its words, 86 * 50 / 200 =
    // 21.5; the other twelve get the stub of 3.
    days[3].words = 200;
    days[9].words = 50;
    ActivityBars bars(nullptr);
    bars.resize(420, ActivityBars::chartHeight);
    bars.setBars(activityBars(days, services.calendar()));
    bars.show();
    QApplication::processEvents();
    // grab() paints the widget into a pixmap. Its pixels are addressed below with the widget's own
    // coordinates, which agree at a device pixel ratio of 1.
    const QImage image = bars.grab().toImage();
    const QColor background = bars.palette().color(QPalette::Window);
    for (std::size_t index : {0u, 3u, 9u}) {
        const QRectF bar = bars.barRect(index);
        const QColor colour = blended(background, bars.barColour(index));
        const int x = static_cast<int>(bar.center().x());
        // QRectF::bottom() lies just past the last row, hence the - 1. The tolerance of 2 is
        // needed because a height such as 21.5 does not fill whole pixels.
        EXPECT_NEAR(drawnHeight(image, x, static_cast<int>(bar.bottom()) - 1, colour), bar.height(), 2) << index;
    }
    EXPECT_EQ(bars.barRect(3).height(), 86);
    EXPECT_EQ(bars.barRect(9).height(), 21.5);
    EXPECT_EQ(bars.barRect(0).height(), 3);
    EXPECT_NEAR(bars.barColour(0).alphaF(), 0.06, 0.01);
    EXPECT_NEAR(bars.barColour(3).alphaF(), 0.8, 0.01);
    saveScreenshot(bars, "activity-bars");

    bars.setBars({});
    EXPECT_EQ(bars.height(), ActivityBars::chartHeight) << "no days keep the chart's height";
}

TEST_F(UsageWidgetTest, MetricValueShrinksButIsNeverCut) {
    MetricTile tile(nullptr);
    tile.resize(120, 80);
    tile.show();
    tile.setMetric({"12", "Diktate", "Hilfe"});
    const double full = scaledPointSize(27);
    EXPECT_DOUBLE_EQ(tile.value().font().pointSizeF(), full);
    EXPECT_EQ(tile.toolTip(), "Hilfe");
    tile.setMetric({"123.456", "erkannte Wörter", ""});
    // At its minimum size the tile is too narrow for the value in the full font, so the font goes
    // down to 75 %, the lowest it takes.
    tile.resize(tile.minimumSizeHint());
    EXPECT_NEAR(tile.value().font().pointSizeF(), full * 0.75, 0.01) << "shrunk to the room it has";
    tile.setMetric({"123.456.789.012", "erkannte Wörter", ""});
    EXPECT_EQ(tile.value().text(), "123.456.789.012") << "too long even at 75 %: not cut";
    EXPECT_GE(tile.minimumSizeHint().width(), QFontMetrics(tile.value().font()).horizontalAdvance("123.456.789.012"))
        << "the tile asks for the room of the whole value";
}

TEST_F(UsageWidgetTest, StatisticsFollowThePeriodWhileBarsAndStreakStay) {
    // The two statistics differ in what is checked, so each text shows where it came from: the
    // streak of 4 and the 14 days stand only in `all`, the ten applications only in `period`. The
    // activity line joins both, with the active days of the period and the streak of the whole
    // history.
    core::HistoryStatistics all;
    all.currentStreak = 4;
    for (int day = 0; day < 14; ++day) all.days.push_back({1'710'630'000 + day * 86'400.0, day == 13 ? 5 : 0, 0});
    model.allHistoryStatistics.set(all);
    core::HistoryStatistics period;
    period.words = 0;
    for (int index = 0; index < 10; ++index)
        period.apps.push_back({"app" + std::to_string(index), "App " + std::to_string(index), 100 - index, 1});
    model.historyStatistics.set(period);
    StatisticsView view(model);
    view.resize(760, 1100);
    view.show();
    EXPECT_EQ(view.findChildren<QWidget*>("app").size(), 8);
    EXPECT_FALSE(view.findChild<QLabel*>("noApps")->isVisible());
    EXPECT_EQ(view.findChild<QLabel*>("activity")->text(), "0 aktive Tage im Zeitraum · 4 Tage in Folge");
    std::vector<QString> values;
    for (auto* value : view.findChildren<QLabel*>("value")) values.push_back(value->text());
    ASSERT_EQ(values.size(), 4u);
    // The period has no duration, so there is nothing to divide by and the rate shows the dash.
    EXPECT_EQ(values[1], "–");
    saveScreenshot(view, "statistics");

    // Emitting the signal stands for a choice in the list: setCurrentIndex() would change the
    // entry without sending `activated`. Index 1 is the week.
    view.findChild<QComboBox*>("period")->activated(1);
    EXPECT_EQ(model.historyPeriod.get(), HistoryPeriod::week);
    services.settle();
    EXPECT_EQ(store->statisticsReads, 2) << "the period reloads at once";
    EXPECT_TRUE(view.findChild<QLabel*>("noApps")->isVisible());
    EXPECT_EQ(view.bars().bars().size(), 14u) << "the bars come from the whole history";
    // Screen readers read the chart with its values, day by day.
    auto* chart = QAccessible::queryAccessibleInterface(&view.bars());
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_EQ(chart->text(QAccessible::Name), "Die letzten 14 Tage");
    const auto description = chart->text(QAccessible::Description);
    for (const auto& bar : view.bars().bars()) EXPECT_TRUE(description.contains(QString::fromStdString(bar.accessibilityLabel)));
}

// The applications' names stand in one column as wide as the longest needs, whole where the row
// has the room; in a narrow row the bars keep their share of it.
TEST_F(UsageWidgetTest, ApplicationNamesTakeTheRoomTheyNeedBesideTheirBars) {
    core::HistoryStatistics period;
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"crm", "Kundenverwaltung Nord"}, {"firefox", "Firefox Webbrowser"}, {"kate", "Kate"}}) {
        period.apps.push_back({id, name, 300 - static_cast<int>(period.apps.size()) * 100, 1});
    }
    model.historyStatistics.set(period);
    StatisticsView view(model);
    view.show();
    // One width with plenty of room and one with far too little: the first must show the names
    // whole, the second may shorten them rather than squeeze the bars below the names' width.
    for (const int width : {1600, 200}) {
        view.resize(width, 1400);
        QApplication::processEvents();
        std::vector<int> starts;
        for (auto* row : view.findChildren<QWidget*>("app")) {
            auto* name = childOfType<ElidedLabel>(*row);
            auto* bar = childOfType<UsageBar>(*row);
            ASSERT_TRUE(name && bar);
            starts.push_back(bar->x());
            if (width > 1000) {
                EXPECT_EQ(name->text(), name->fullText()) << width;
            } else {
                EXPECT_GE(bar->width() + 1, name->width()) << width << ": " << name->fullText().toStdString();
            }
        }
        ASSERT_EQ(starts.size(), 3u);
        // Equal x positions mean that the bars form one column: the space for the name is the same
        // in each row, whether it holds "Kate" or "Kundenverwaltung Nord".
        EXPECT_EQ(std::ranges::count(starts, starts.front()), 3) << width << ": the bars do not start together";
    }
}

TEST_F(UsageWidgetTest, DashboardSwitchesLayoutAtSevenHundredPoints) {
    model.state.set(PillState::ready);
    // The second argument is the width available to the dashboard. The widget itself is not
    // resized again after the 760 below, so it is the available width, not its own size, that
    // switches the layout.
    DashboardView dashboard(model, 700);
    dashboard.resize(760, 640);
    dashboard.show();
    EXPECT_TRUE(dashboard.isWide());
    EXPECT_TRUE(dashboard.findChild<QWidget*>("usageColumn")->isVisible());
    EXPECT_FALSE(dashboard.findChild<QWidget*>("compactUsage")->isVisible());
    EXPECT_EQ(dashboard.findChild<QLabel*>("statusIcon")->property("symbol").toString(), "checkmark.circle");
    EXPECT_TRUE(dashboard.findChild<QWidget*>("empty")->isVisible());
    saveScreenshot(dashboard, "dashboard-wide");

    dashboard.setAvailableWidth(699.5);
    EXPECT_FALSE(dashboard.findChild<QWidget*>("usageColumn")->isVisible());
    EXPECT_TRUE(dashboard.findChild<QWidget*>("compactUsage")->isVisible());
    model.state.set(PillState::recording);
    model.status.set("Aufnahme läuft");
    EXPECT_EQ(dashboard.findChild<QLabel*>("status")->text(), "Aufnahme läuft");
    EXPECT_EQ(dashboard.findChild<QLabel*>("statusIcon")->property("symbol").toString(), "waveform");

    for (auto* button : dashboard.findChildren<QPushButton*>())
        if (button->text() == "Alle anzeigen") button->click();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::history);
    model.latestHistory.set({core::HistoryEntry(core::DictationResult{{}, "Hallo", "", false, 1, true},
                                                services.wallClock - 60, core::TextStyle::original, std::nullopt,
                                                std::nullopt, core::DeliveryStatus::confirmed, false, std::nullopt)});
    EXPECT_FALSE(dashboard.findChild<QWidget*>("empty")->isVisible());
    saveScreenshot(dashboard, "dashboard-narrow");
}

// Tab follows the overview as it is read: the shortcut, "Alle anzeigen" and the dictations below it
// with their buttons, then the usage column beside them and its "Statistik ansehen"; also after
// the dictations were made anew.
TEST_F(UsageWidgetTest, TabReadsTheDictationsBeforeTheUsageBesideThem) {
    DashboardView dashboard(model, 760);
    dashboard.resize(760, 900);
    dashboard.show();
    // Keyboard focus goes only to widgets in the active window, and the walk below reads it after
    // each Tab.
    dashboard.activateWindow();
    const auto entry = [&](const std::string& text, double age) {
        return core::HistoryEntry(core::DictationResult{{}, text, "", false, 1, true}, services.wallClock - age,
                                  core::TextStyle::original, std::nullopt, std::nullopt,
                                  core::DeliveryStatus::confirmed, false, std::nullopt);
    };
    const auto expectReadingOrder = [&](std::size_t rows) {
        QApplication::processEvents();
        auto* shortcut = dashboard.findChild<QWidget*>("shortcut");
        shortcut->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops{shortcut};
        // The walk ends when Tab comes back to the shortcut. The limit of 100 stops it should the
        // focus never return there.
        for (int guard = 0; guard < 100; ++guard) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            // Sent to the window handle, not to a widget, so that Qt hands the key to the focus
            // widget and moves the focus as for a real key press.
            QApplication::sendEvent(dashboard.windowHandle(), &tab);
            if (QApplication::focusWidget() == shortcut) break;
            stops.push_back(QApplication::focusWidget());
        }
        std::vector<QString> read;
        for (auto* stop : stops) {
            // Rows are all reduced to the same word, whatever dictation they hold, while the other
            // stops go by their text. Searching for "row" thus gives the first row that Tab
            // reaches.
            read.push_back(stop->objectName() == "open" ? "row" : stop->property("text").toString());
        }
        // A name that was not reached gives read.size(), so a missing "Statistik ansehen" lies one
        // past the last position and fails its check.
        const auto at = [&](const QString& name) { return std::ranges::find(read, name) - read.begin(); };
        EXPECT_EQ(std::ranges::count(read, "row"), static_cast<long>(rows));
        // The shortcut, then "Alle anzeigen", the rows and their buttons, and "Statistik ansehen" last.
        EXPECT_EQ(at("Alle anzeigen"), 1);
        EXPECT_LT(at("Alle anzeigen"), at("row"));
        EXPECT_EQ(at("Statistik ansehen"), static_cast<long>(read.size()) - 1);
    };
    model.latestHistory.set({entry("Erstes", 60), entry("Zweites", 120)});
    expectReadingOrder(2);
    // Qt puts a newly made widget at the end of the Tab order, so the new rows would come after
    // "Statistik ansehen" unless the dashboard sets the order again.
    model.latestHistory.set({entry("Drittes", 30), entry("Erstes", 60), entry("Zweites", 120)});
    deleteDropped();
    expectReadingOrder(3);
}

// Counters that grow while the dashboard is shown get the room of their whole value: a value cut
// to fit an earlier, shorter one does not keep its tile narrow.
TEST_F(UsageWidgetTest, GrownCountersShowWholeNumbers) {
    DashboardView dashboard(model, 600);
    dashboard.resize(600, 640);
    dashboard.show();
    // Lays the tiles out for their first, short values; without this pass there would be no
    // earlier width for the new numbers to outgrow.
    QApplication::processEvents();
    model.allHistoryStatistics.modify([](auto& statistics) {
        statistics.words = 653;
        statistics.dictations = 102;
    });
    QApplication::processEvents();
    QStringList shown;
    for (auto* value : dashboard.findChild<QWidget*>("compactUsage")->findChildren<QLabel*>("value")) shown << value->text();
    EXPECT_TRUE(shown.contains("653")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("102")) << shown.join(" | ").toStdString();
}

}  // namespace
}  // namespace parlanto::app
