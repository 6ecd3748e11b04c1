/*
 * Checks the German texts, symbols, menus and heights that the history list, its rows and the
 * detail view are to show, comparing plain values and drawing nothing. Row and detail content is
 * built from one entry, the id of the entry just copied, a moment taken as now and a calendar. The
 * list area and the message line are read from an AppModel whose values the tests set step by
 * step, so later expectations in those tests depend on the earlier settings.
 */
#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/HistoryDetailContent.hpp"
#include "Parlanto/HistoryViews/HistoryListContent.hpp"
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

using core::DeliveryStatus;
using core::HistoryEntry;

// A named zone keeps the expected clock times and day names the same on a machine set to another
// zone.
const platform::foundation::Calendar berlin("Europe/Berlin");
constexpr double now = 1'711'897'200;  // 2024-03-31 17:00 in Berlin

// The entry dates from seven and a half hours before now, which gives the 09:30 and "Heute"
// expected below. Mind the order: complete comes before fallback here, but the result takes
// fallback first.
HistoryEntry entry(std::string text, std::string original = "", bool complete = true, bool fallback = false,
                   DeliveryStatus delivery = DeliveryStatus::confirmed) {
    return HistoryEntry(core::DictationResult{{}, std::move(text), std::move(original), fallback, 4, complete},
                        now - 7.5 * 3600, core::TextStyle::email, std::nullopt, std::nullopt, delivery, false,
                        std::nullopt);
}

TEST(HistoryListContent, CountsFilterFlagAndListArea) {
    const std::vector<std::pair<std::int64_t, std::string>> counts = {
        {0, "0 Diktate"}, {1, "1 Diktat"}, {2, "2 Diktate"}, {1234, "1.234 Diktate"}};
    for (const auto& [total, text] : counts) EXPECT_EQ(historyCountText(total), text);

    // One departure from the defaults is enough to count as filtered, be it the collection, the
    // search text or the period.
    EXPECT_FALSE(historyFiltered(HistoryCollection::all, "", HistoryPeriod::all));
    EXPECT_TRUE(historyFiltered(HistoryCollection::trash, "", HistoryPeriod::all));
    EXPECT_TRUE(historyFiltered(HistoryCollection::all, " ", HistoryPeriod::all)) << "spaces are not trimmed";
    EXPECT_TRUE(historyFiltered(HistoryCollection::all, "", HistoryPeriod::month));
    EXPECT_EQ(EmptyHistoryContent::of(false).button, "Kürzel und Sprache ansehen");
    EXPECT_EQ(EmptyHistoryContent::of(false).symbol, "waveform");
    EXPECT_EQ(EmptyHistoryContent::of(true).title, "Keine passenden Diktate");
    EXPECT_EQ(EmptyHistoryContent::of(true).button, std::nullopt);

    // The fakes are declared before the model so that they outlive it.
    FakeServices fakes;
    AppModel model{fakes.services()};
    EXPECT_EQ(historyListArea(model), HistoryListArea::empty);
    model.historyLoading.set(true);
    EXPECT_EQ(historyListArea(model), HistoryListArea::loading);
    // Loading is still true here, so rows already present win over the loading state. The 50
    // copies share one id; only their number matters: a total of 51 leaves one to load, a total of
    // 50 none.
    model.historyEntries.set(std::vector<HistoryEntry>(50, entry("a")));
    model.historyTotal.set(51);
    EXPECT_EQ(historyListArea(model), HistoryListArea::rows);
    EXPECT_TRUE(showsLoadMore(model));
    model.historyTotal.set(50);
    EXPECT_FALSE(showsLoadMore(model));
}

TEST(HistoryListContent, MessagePrecedence) {
    FakeServices fakes;
    AppModel model{fakes.services()};
    using Kind = HistoryMessageContent::Kind;
    EXPECT_EQ(HistoryMessageContent::of(model).kind, Kind::none) << "history never switched: no line";
    model.document.modify([](auto& document) { document.settings.historyEnabled = false; });
    EXPECT_EQ(HistoryMessageContent::of(model).text, "Verlauf für neue Diktate ausgeschaltet");
    // Both errors are set while history is still switched off, which tests the whole ranking: save
    // error, then read error, then the notice that history is off. Clearing the save error
    // uncovers the read error, which can't be closed.
    model.historyError.set("Lesefehler");
    model.historySaveError.set("Speicherfehler");
    auto message = HistoryMessageContent::of(model);
    EXPECT_EQ(message.text, "Speicherfehler");
    EXPECT_TRUE(message.closable);
    model.historySaveError.set(std::nullopt);
    message = HistoryMessageContent::of(model);
    EXPECT_EQ(message.text, "Lesefehler");
    EXPECT_FALSE(message.closable);

    FakeSettingsWindow window;
    model.settingsWindow = &window;
    // Navigating has two effects: it selects the section in the model and shows the attached
    // window once.
    navigate(model, SettingsSection::privacy);
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::privacy);
    EXPECT_EQ(window.shows, 1);
}

TEST(HistoryRowContent, MarksButtonsAndMenu) {
    // The entry has no app name, so the row falls back to "Andere Apps". The line break in the
    // text reaches the accessibility label unchanged.
    const auto plain = HistoryRowContent::of(entry("Hallo\nWelt"), std::nullopt, now, berlin);
    EXPECT_EQ(plain.time, "09:30");
    EXPECT_EQ(plain.appName, "Andere Apps");
    EXPECT_EQ(plain.quality, std::nullopt);
    EXPECT_EQ(plain.accessibilityLabel, "Diktat von Heute, 09:30. Hallo\nWelt");
    EXPECT_EQ(plain.menu, (std::vector<HistoryMenuItem>{{"Text öffnen", HistoryAction::open},
                                                        {"Kopieren", HistoryAction::copy},
                                                        {"Als Favorit merken", HistoryAction::favorite},
                                                        {"In den Papierkorb", HistoryAction::trash}}));

    // This entry is both incomplete and a fallback, and "Teiltext" wins over "Original verwendet".
    // Its original "b" differs from "a", so copying the original takes index 2, where the plain
    // row has the favourite item.
    const auto partial = HistoryRowContent::of(entry("a", "b", false, true), std::nullopt, now, berlin);
    EXPECT_EQ(partial.quality, "Teiltext");
    EXPECT_TRUE(partial.qualityWarns);
    EXPECT_EQ(partial.menu[2], (HistoryMenuItem{"Original kopieren", HistoryAction::copyOriginal}));
    const auto fallback = HistoryRowContent::of(entry("a", "a", true, true), std::nullopt, now, berlin);
    EXPECT_EQ(fallback.quality, "Original verwendet");
    EXPECT_EQ(fallback.menu.size(), 4u) << "an original equal to the text offers no copy of it";

    const std::vector<std::tuple<DeliveryStatus, std::string, std::string>> deliveries = {
        {DeliveryStatus::confirmed, "checkmark", "Einfügen bestätigt"},
        {DeliveryStatus::uncertain, "questionmark.circle",
         "Einfügen nicht bestätigt. Vor erneutem Einfügen das Textfeld prüfen."},
        {DeliveryStatus::failed, "questionmark.circle", "Einfügen fehlgeschlagen"},
        {DeliveryStatus::notAttempted, "questionmark.circle", "Nicht automatisch eingefügt"}};
    // Only a confirmed delivery gets the checkmark; the other three share one symbol and differ by
    // tooltip alone.
    for (const auto& [delivery, symbol, tooltip] : deliveries) {
        const auto row = HistoryRowContent::of(entry("a", "", true, false, delivery), std::nullopt, now, berlin);
        EXPECT_EQ(row.deliverySymbol, symbol);
        EXPECT_EQ(row.deliveryTooltip, tooltip);
    }

    HistoryEntry favourite = entry("a");
    favourite.favorite = true;
    // The second argument names the entry copied last. When it matches the row's id, the copy
    // button turns into a checkmark; with the id of another entry it keeps its usual symbol.
    auto row = HistoryRowContent::of(favourite, favourite.id, now, berlin);
    EXPECT_EQ(row.buttons, (std::vector<HistoryButton>{
                               {"star.fill", "Favorit entfernen", "Favorit entfernen", HistoryAction::favorite, true},
                               {"checkmark", "Kopiert", "Text kopieren", HistoryAction::copy}}));
    EXPECT_EQ(HistoryRowContent::of(favourite, entry("b").id, now, berlin).buttons[1].symbol, "doc.on.doc");
    // A deletion time alone turns this into a trash row. The favourite and copy buttons give way
    // to a single restore button, which uses the same trash action that deletes, so that action
    // works as a toggle.
    favourite.deletedAt = now;
    row = HistoryRowContent::of(favourite, std::nullopt, now, berlin);
    EXPECT_EQ(row.buttons, (std::vector<HistoryButton>{{"arrow.uturn.backward", "Diktat wiederherstellen",
                                                        "Diktat wiederherstellen", HistoryAction::trash}}));
    EXPECT_EQ(row.menu[2].title, "Favorit entfernen") << "the trash still offers the favourite toggle";
    EXPECT_EQ(row.menu[3].title, "Wiederherstellen");
}

TEST(HistoryRowContent, DividersFollowAllButTheLastRow) {
    const HistoryGroup single{0, {entry("a")}};
    EXPECT_FALSE(showsDivider(single, single.entries[0]));
    const HistoryGroup three{0, {entry("a"), entry("b"), entry("c")}};
    int dividers = 0;
    // Each bool adds 0 or 1, so the sum counts the rows with a divider. The entries are told apart
    // although they share a creation time.
    for (const auto& member : three.entries) dividers += showsDivider(three, member);
    EXPECT_EQ(dividers, 2);
}

TEST(HistoryDetailContent, TextsAndHeight) {
    // Text and original differ only in a capital letter and a full stop, which is enough for the
    // original to be offered.
    HistoryEntry distinct = entry("Aufbereitet.", "aufbereitet", false);
    distinct.appName = "";
    auto detail = HistoryDetailContent::of(distinct, false, std::nullopt, now, berlin);
    EXPECT_EQ(detail.title, "Heute");
    EXPECT_EQ(detail.subtitle, "09:30 ·  · E-Mail") << "an empty name stays empty";
    EXPECT_TRUE(detail.offersOriginal);
    EXPECT_TRUE(detail.partial);
    EXPECT_EQ(detail.text, "Aufbereitet.");
    // The flag switches the text to the original, while the copied id changes only the copy title.
    EXPECT_EQ(HistoryDetailContent::of(distinct, true, distinct.id, now, berlin).text, "aufbereitet");
    EXPECT_EQ(HistoryDetailContent::of(distinct, true, distinct.id, now, berlin).copyTitle, "Kopiert");
    EXPECT_EQ(detail.copyTitle, "Kopieren");
    EXPECT_EQ(detail.trashTitle, "In den Papierkorb");
    EXPECT_FALSE(HistoryDetailContent::of(entry("a", "a"), false, std::nullopt, now, berlin).offersOriginal);

    struct Case {
        double textHeight;
        bool offersOriginal;
        bool complete;
        int height;
    };
    // The expected heights fit the text height plus 220, rounded up and held between 300 and 600:
    // 100.2 gives 321, 17 is raised to 300, and 380 just reaches 600. Offering the original for a
    // partial text adds 72 more, so 60 gives 352.
    const std::vector<Case> heights = {
        {17, false, true, 300},  {100.2, false, true, 321}, {100, true, false, 392},
        {380, false, true, 600}, {2000, true, true, 600},   {60, true, false, 352},
    };
    for (const auto& item : heights)
        EXPECT_EQ(detailHeight(item.textHeight, item.offersOriginal, item.complete), item.height) << item.textHeight;
}

}  // namespace
}  // namespace parlanto::app
