/*
 * Drives the history part of an AppModel by hand, against a store file in a sandboxed home. Work
 * the model hands to its services waits in queues and timers until a test runs it, so a test picks
 * the moment and the order in which reads, writes and failures come back. The usual path is to put
 * entries straight into the store, call the model, let the services settle, then compare the
 * model's published values with the file and with the store's log of reads. One randomised test
 * runs the queued calls in arbitrary order and checks that the list still ends up equal to the
 * file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/HistoryModel/ManualHistoryServices.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace parlanto::app {
namespace {

using core::DeliveryStatus;
using core::DictationResult;
using core::HistoryEntry;
using core::HistoryFilter;

const std::string generalError =
    "Der lokale Textverlauf konnte nicht gelesen oder gespeichert werden. Deine Aufnahme bleibt davon unabhängig.";

// Members are built from top to bottom and destroyed in reverse. The store's path needs the
// sandbox, and the model is attached to the services and the store by the constructor, so it is
// declared last and goes first.
class HistoryModelTest : public ::testing::Test {
protected:
    HistoryModelTest() {
        model.historyServices = &services;
        model.historyStore = store;
    }

    // Puts an entry into the file behind the model's back. The model shows it after its next
    // refresh, not before. The returned copy keeps the flags it had at insertion, which tests use
    // to pass the model an entry that is out of date.
    HistoryEntry stored(const std::string& text, double createdAt, bool complete = true) {
        HistoryEntry entry(DictationResult{{}, text, "", false, 3, complete}, createdAt, core::TextStyle::original,
                           std::nullopt, std::nullopt, DeliveryStatus::confirmed, false, std::nullopt);
        // The qualified call bypasses the overrides of the recording store, so preparing data does
        // not depend on its failure switch or show up as a call of the model.
        store->HistoryStore::insert(entry);
        return entry;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> result;
        for (const auto& entry : model.historyEntries.get()) result.push_back(entry.text);
        return result;
    }
    // The dictation starts ten seconds before the services' clock, so a test can tell that an
    // entry is dated by its context and not by the moment it is stored.
    HistoryCaptureContext context() const { return {services.wallClock - 10, core::TextStyle::email, "org.example.mail", "Mail", true}; }

    testsupport::SandboxedHome home;
    std::filesystem::path url = home.dataHome() / "Parlanto" / "history.sqlite";
    std::shared_ptr<RecordingHistoryStore> store = std::make_shared<RecordingHistoryStore>(url);
    ManualHistoryServices services;
    FakeServices fakes;
    AppModel model{fakes.services()};
};

TEST_F(HistoryModelTest, RefreshPublishesListNewestAndStatistics) {
    stored("erstes Diktat", 100);
    stored("zweites", 200);
    stored("abgebrochen", 300, false);
    model.refreshHistory(false, false);
    // Loading is set by the call itself, before any queued job has run.
    EXPECT_TRUE(model.historyLoading.get());
    services.settle();
    EXPECT_FALSE(model.historyLoading.get());
    EXPECT_EQ(texts(), (std::vector<std::string>{"abgebrochen", "zweites", "erstes Diktat"}));
    EXPECT_EQ(model.historyTotal.get(), 3);
    EXPECT_EQ(model.latestHistory->size(), 3u);
    // The aborted dictation is listed and counted in the total, but left out of the statistics:
    // two complete ones remain, with 2 + 1 = 3 words.
    EXPECT_EQ(model.allHistoryStatistics->dictations, 2);
    EXPECT_EQ(model.allHistoryStatistics->words, 3);
    EXPECT_EQ(model.historyStatistics->dictations, 2);
    EXPECT_EQ(store->statisticsReads, 1) << "period all reads the statistics once";
    // The days run up to today, although the entries themselves are dated near the start of the
    // epoch.
    EXPECT_EQ(model.historyStatistics->days.back().date, services.calendar().startOfDay(services.wallClock));
}

TEST_F(HistoryModelTest, PeriodAndCollectionShapeTheFilter) {
    stored("alt", services.wallClock - 8 * 86'400);
    stored("neu", services.wallClock - 3600);
    model.historyPeriod.set(HistoryPeriod::week);
    model.historyCollection.set(HistoryCollection::favorites);
    model.historyQuery.set("  Neu ");
    const HistoryFilter filter = model.historyFilter();
    // The filter carries the query as typed, with its blanks and capital. The search further down
    // still finds "neu" with it, so trimming and case folding happen after the filter is built.
    EXPECT_EQ(filter.search, "  Neu ");
    // A week is today and the six calendar days before it, counted from the start of the day. An
    // entry eight days old falls outside, one an hour old inside.
    EXPECT_EQ(filter.since, services.calendar().addingDays(-6, services.calendar().startOfDay(services.wallClock)));
    EXPECT_TRUE(filter.favoritesOnly);
    EXPECT_FALSE(filter.trash);
    model.historyCollection.set(HistoryCollection::all);
    model.refreshHistory(false, false);
    services.settle();
    EXPECT_EQ(texts(), std::vector<std::string>{"neu"});
    // With a limited period the statistics are read twice, once for the period and once for the
    // whole history, which is why the two counts below differ.
    EXPECT_EQ(store->statisticsReads, 2);
    EXPECT_EQ(model.historyStatistics->dictations, 1);
    EXPECT_EQ(model.allHistoryStatistics->dictations, 2);
}

TEST_F(HistoryModelTest, ListIsReadFromTheStartInPagesOfAtMost500) {
    using Read = RecordingHistoryStore::PageRead;
    // A total of 620 lies above every size requested here, so the page arithmetic alone decides
    // the reads.
    store->madeUp = 620;
    model.refreshHistory(false, false);
    services.settle();
    EXPECT_EQ(store->listReads, (std::vector<Read>{{50, 0}}));
    model.refreshHistory(true, false);
    services.settle();
    EXPECT_EQ(store->listReads.back(), (Read{100, 0})) << "loading more reads the whole prefix again";
    EXPECT_EQ(model.historyEntries->size(), 100u);
    // Sets the shown size to 500 without ten rounds of loading. The next request is for the rows
    // shown plus 50, so 550, which is split into 500 from offset 0 and 50 from offset 500.
    model.historyEntries.set(std::vector<HistoryEntry>(500, model.historyEntries->front()));
    store->listReads.clear();
    model.refreshHistory(true, false);
    services.settle();
    EXPECT_EQ(store->listReads, (std::vector<Read>{{500, 0}, {50, 500}}));
    EXPECT_EQ(model.historyEntries->size(), 550u);
    EXPECT_EQ(model.historyTotal.get(), 620);
}

TEST_F(HistoryModelTest, ListReadingStopsAtTheTotalOrAnEmptyPage) {
    using Read = RecordingHistoryStore::PageRead;
    store->madeUp = 30;
    model.refreshHistory(false, false);
    services.settle();
    // The 30 rows received already reach the total, so the missing 20 of the page are not asked
    // for.
    EXPECT_EQ(store->listReads, (std::vector<Read>{{50, 0}}));
    EXPECT_EQ(model.historyTotal.get(), 30);
    store->madeUp.reset();
    for (int index = 0; index < 30; ++index) stored("Diktat", index);
    // The store now claims 80 entries while holding 30. The first read brings 30 of the 50 wanted,
    // the second asks for the other 20 from offset 30 and gets nothing. That empty page has to end
    // the reading, since the claimed total would never be reached.
    store->claimedTotal = 80;
    store->listReads.clear();
    model.refreshHistory(false, false);
    services.settle();
    EXPECT_EQ(store->listReads, (std::vector<Read>{{50, 0}, {20, 30}}));
    EXPECT_EQ(model.historyEntries->size(), 30u);
}

TEST_F(HistoryModelTest, OnlyTheNewestReadPublishes) {
    stored("Apfel", 100);
    stored("Birne", 200);
    model.historyQuery.set("apfel");
    model.refreshHistory(false, false);
    model.historyQuery.set("birne");
    model.refreshHistory(false, false);
    ASSERT_EQ(services.backgroundJobs.size(), 2u);
    // Lets the newer read run first, so that the older one comes back after its result is already
    // on show.
    std::swap(services.backgroundJobs[0], services.backgroundJobs[1]);
    services.runOne();
    services.runOne();
    while (!services.mainJobs.empty() && texts().empty()) services.runOne();
    EXPECT_EQ(texts(), std::vector<std::string>{"Birne"});
    EXPECT_FALSE(model.historyLoading.get());
    services.settle();
    EXPECT_EQ(texts(), std::vector<std::string>{"Birne"}) << "the overtaken read finished last and stays unseen";

    // The same race with the jobs left in their order: here the overtaken read comes back while
    // its successor is still under way.
    model.historyQuery.set("apfel");
    model.refreshHistory(false, false);
    model.historyQuery.set("");
    model.refreshHistory(false, false);
    services.runOne();
    services.runOne();
    services.runOne();
    EXPECT_TRUE(model.historyLoading.get()) << "the overtaken read leaves loading to its successor";
    services.settle();
    EXPECT_EQ(texts(), (std::vector<std::string>{"Birne", "Apfel"}));
}

// The wait is longer than 0.1 s and at most 0.2 s, and each keystroke starts it anew. The first
// keystroke falls at 0 and the second at 0.1; at 0.2 the first wait would be over, yet nothing has
// been read, and at 0.3 the single read has run with the latest query.
TEST_F(HistoryModelTest, TypingIsDebouncedIntoOneRead) {
    stored("Apfel", 100);
    model.historyQuery.set("a");
    model.refreshHistory(false, true);
    services.advance(0.1);
    model.historyQuery.set("ap");
    model.refreshHistory(false, true);
    services.advance(0.1);
    EXPECT_TRUE(store->listReads.empty()) << "the second keystroke's wait is still running";
    services.advance(0.1);
    EXPECT_EQ(store->listReads.size(), 1u);
    EXPECT_EQ(texts(), std::vector<std::string>{"Apfel"});
}

TEST_F(HistoryModelTest, FailedReadKeepsWhatIsShown) {
    stored("Apfel", 100);
    model.refreshHistory(false, false);
    services.settle();
    store->failing = true;
    model.refreshHistory(false, false);
    services.settle();
    EXPECT_EQ(model.historyError.get(), "Speicher gestört");
    EXPECT_FALSE(model.historyLoading.get());
    EXPECT_EQ(texts(), std::vector<std::string>{"Apfel"});
    // The statistics survive the failure just as the list does.
    EXPECT_EQ(model.allHistoryStatistics->dictations, 1);

    model.refreshHistory(false, false);
    // Runs the read while the store still fails, which leaves its failure waiting for the main
    // thread when the next refresh begins.
    services.runOne();
    store->failing = false;
    model.refreshHistory(false, false);
    // The overtaken read's failure arrives while the current read runs.
    ASSERT_EQ(services.mainJobs.size(), 1u);
    // The job is taken out of the queue and run by hand, because it has to arrive before the newer
    // read's background job gets its turn.
    auto outdated = std::move(services.mainJobs.front());
    services.mainJobs.pop_front();
    outdated();
    EXPECT_TRUE(model.historyLoading.get()) << "the outdated failure ended the current read's loading";
    services.settle();
    EXPECT_FALSE(model.historyLoading.get());
    EXPECT_EQ(model.historyError.get(), std::nullopt) << "the outdated failure is dropped, the next read clears";
}

TEST_F(HistoryModelTest, PreviewNeitherReadsNorWrites) {
    model.previewMode = true;
    model.refreshHistory(false, false);
    EXPECT_FALSE(model.historyLoading.get());
    // The entry goes into the file directly, so the calls below have a real entry to act on even
    // though the preview itself writes nothing.
    const HistoryEntry entry = stored("Apfel", 100);
    model.recordHistory(DictationResult{{}, "neu", "", false, 1, true}, context(), DeliveryStatus::confirmed);
    model.favoriteHistory(entry);
    model.trashHistory(entry);
    model.exportHistory();
    model.resetHistory();
    model.copyHistory(entry, false);
    EXPECT_TRUE(services.backgroundJobs.empty());
    EXPECT_EQ(services.saveLocationsAsked + services.alertsShown, 0);
    EXPECT_EQ(services.clipboard, "");
    EXPECT_EQ(model.historyCopyID.get(), entry.id) << "a preview still shows the copy mark";
    services.advance(1.5);
    EXPECT_EQ(model.historyCopyID.get(), std::nullopt);
}

// Recording needs the switch on when the dictation started and not turned off by its end, plus
// some text that is not blank. An unset switch in the document does not prevent recording.
TEST_F(HistoryModelTest, RecordingFollowsTheHistorySwitchAndText) {
    struct Case {
        const char* name;
        std::string text;
        bool enabledAtStart;
        std::optional<bool> enabledAtEnd;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"recorded", "Hallo Welt", true, std::nullopt, true},
        {"switch on at the end", "Hallo", true, true, true},
        {"only white space", " \n\t ", true, true, false},
        // No-break and wide spaces, a carriage return and the Unicode line and paragraph breaks.
        {"only blanks and line breaks", "\u00a0\u3000\r\n\u2028\u0085\u2029", true, true, false},
        {"off at the start", "Hallo", false, true, false},
        {"switched off while dictating", "Hallo", true, false, false},
    };
    for (const auto& item : cases) {
        model.document.modify([&](auto& document) { document.settings.historyEnabled = item.enabledAtEnd; });
        HistoryCaptureContext start = context();
        start.enabled = item.enabledAtStart;
        const DictationResult result{{}, item.text, "hallo welt", false, 2, true};
        // The log of reads grows over all cases, so each case compares with its own starting
        // count.
        const auto reads = store->listReads.size();
        model.recordHistory(result, start, DeliveryStatus::uncertain);
        // Each case settles before the next begins, so the queue holds this case's write or
        // nothing.
        EXPECT_EQ(services.backgroundJobs.size(), item.recorded ? 1u : 0u) << item.name << ": the store was asked";
        services.settle();
        EXPECT_EQ(store->listReads.size() > reads, item.recorded) << item.name << ": a refresh follows a recording only";
        const auto page = store->HistoryStore::page({}, 50, 0);
        const bool found = std::any_of(page.entries.begin(), page.entries.end(),
                                       [&](const HistoryEntry& entry) { return entry.id == result.id; });
        EXPECT_EQ(found, item.recorded) << item.name;
        EXPECT_EQ(model.historyEntries->size(), static_cast<std::size_t>(page.total)) << item.name;
    }
    // Both recorded cases used the same context and delivery, so either of them would serve for
    // these checks.
    const HistoryEntry& first = model.historyEntries->back();
    EXPECT_EQ(first.createdAt, context().date);
    EXPECT_EQ(first.style, core::TextStyle::email);
    EXPECT_EQ(first.appName, "Mail");
    EXPECT_EQ(first.delivery, DeliveryStatus::uncertain);
}

// Both calls carry the same result and therefore the same id. The second insert neither replaces
// the first delivery status nor counts as an error, and the list is read after each of the two.
TEST_F(HistoryModelTest, RecordingAStoredIdAddsNothingAndStillRefreshes) {
    const DictationResult result{{}, "Hallo", "", false, 2, true};
    model.recordHistory(result, context(), DeliveryStatus::confirmed);
    model.recordHistory(result, context(), DeliveryStatus::failed);
    services.settle();
    EXPECT_EQ(model.historyTotal.get(), 1);
    EXPECT_EQ(model.historyEntries->front().delivery, DeliveryStatus::confirmed);
    EXPECT_EQ(model.historySaveError.get(), std::nullopt);
    EXPECT_EQ(store->listReads.size(), 2u);
}

// A list grown by loading more keeps its rows through the changes that read it again: a dictation
// stored comes in at its top with none pushed out at its end, ten stored at once too, and a row that
// goes to the trash makes room for the next. A new filter starts again from a page, also when a change
// reads before its own read has run.
TEST_F(HistoryModelTest, AChangeKeepsTheRowsTheListShows) {
    using Read = RecordingHistoryStore::PageRead;
    // Higher numbers are older, so "Diktat 1" heads the list and a list of 100 rows ends with
    // "Diktat 100".
    for (int index = 1; index <= 120; ++index) stored("Diktat " + std::to_string(index), 10'000 - index);
    model.refreshHistory(false, false);
    services.settle();
    model.refreshHistory(true, false);
    services.settle();
    ASSERT_EQ(model.historyEntries->size(), 100u);
    const auto record = [&](const std::string& text) {
        model.recordHistory(DictationResult{{}, text, "", false, 2, true},
                            {services.wallClock, core::TextStyle::original, std::nullopt, std::nullopt, true},
                            DeliveryStatus::confirmed);
    };

    record("Neu");
    services.settle();
    EXPECT_EQ(model.historyTotal.get(), 121);
    ASSERT_EQ(model.historyEntries->size(), 101u);
    EXPECT_EQ(texts().front(), "Neu");
    EXPECT_EQ(texts().back(), "Diktat 100");

    for (int index = 0; index < 10; ++index) record("Schub " + std::to_string(index));
    services.settle();
    ASSERT_EQ(model.historyEntries->size(), 111u) << "a burst of ten";
    EXPECT_EQ(texts().back(), "Diktat 100");

    // Eleven new rows, "Neu" and ten of "Schub", stand above the old ones, so "Diktat n" sits at
    // index 10 + n and index 70 holds number 60.
    const HistoryEntry sixtieth = model.historyEntries.get()[70];
    ASSERT_EQ(sixtieth.text, "Diktat 60");
    model.trashHistory(sixtieth);
    services.settle();
    // The size stays at 111: the rows after the gap move up by one and "Diktat 101" fills the last
    // place.
    ASSERT_EQ(model.historyEntries->size(), 111u);
    EXPECT_EQ(texts()[70], "Diktat 61");
    EXPECT_EQ(texts().back(), "Diktat 101");
    model.favoriteHistory(model.historyEntries->back());
    services.settle();
    ASSERT_EQ(model.historyEntries->size(), 111u);
    EXPECT_TRUE(model.historyEntries->back().favorite);

    model.historyQuery.set("diktat");
    // This read waits for its debounce, so the favourite's write and the read that follows it come
    // in between, already under the new search.
    model.refreshHistory(false, true);
    model.favoriteHistory(model.historyEntries->front());
    services.settle();
    // The 111 rows shown belonged to the old filter, so they must not set the size here. 119
    // entries match the search, so 50 is the page size and not the number of matches.
    EXPECT_EQ(store->listReads.back(), (Read{50, 0})) << "a change under a new search";
    EXPECT_EQ(model.historyEntries->size(), 50u);
}

TEST_F(HistoryModelTest, FailedRecordingIsReportedAndTheNextWriteStillRuns) {
    store->failing = true;
    model.recordHistory(DictationResult{{}, "verloren", "", false, 2, true}, context(), DeliveryStatus::confirmed);
    // One step is enough to run the insert while the store fails; the switch is then turned back
    // for the second recording.
    services.runOne();
    store->failing = false;
    model.recordHistory(DictationResult{{}, "gespeichert", "", false, 2, true}, context(), DeliveryStatus::confirmed);
    services.settle();
    // The later success does not clear the message, because the first dictation is still not in
    // the file.
    EXPECT_EQ(model.historySaveError.get(),
              "Dieses Diktat konnte nicht dauerhaft gespeichert werden. Es bleibt unter „Letzte Ergebnisse“ bis zum "
              "Beenden erreichbar.");
    EXPECT_EQ(texts(), std::vector<std::string>{"gespeichert"});
    EXPECT_EQ(store->listReads.size(), 1u) << "only the successful recording refreshes";
}

// The order decides which file each text ends up in. If the reset overtook the first write,
// "vorher" would be in the fresh file; if the last write overtook the reset, "nachher" would go to
// the trash with the old one.
TEST_F(HistoryModelTest, WritesReachTheStoreInTheOrderStarted) {
    model.recordHistory(DictationResult{{}, "vorher", "", false, 2, true}, context(), DeliveryStatus::confirmed);
    model.resetHistory();
    model.recordHistory(DictationResult{{}, "nachher", "", false, 2, true}, context(), DeliveryStatus::confirmed);
    EXPECT_EQ(services.backgroundJobs.size(), 1u) << "later writes wait for the first";
    services.settle();
    EXPECT_EQ(texts(), std::vector<std::string>{"nachher"});
    const auto trashed = home.dataHome() / "Trash" / "files" / "history.sqlite";
    ASSERT_TRUE(std::filesystem::exists(trashed));
    // Opens the moved file as a store of its own to show that the first write was in it before the
    // move.
    core::HistoryStore old(trashed);
    ASSERT_EQ(old.page({}, 50, 0).entries.size(), 1u);
    EXPECT_EQ(old.page({}, 50, 0).entries[0].text, "vorher");
}

// Writes and reads whose store calls run and report back in any order, as a busy machine's threads
// may run them, among trashing, searching and loading more: once every call has ended, the list is the store's
// first rows under the filter, at least a page of them, with the store's total.
TEST_F(HistoryModelTest, StoreCallsEndingInAnyOrderLeaveTheStoredListShown) {
    // 60 older entries, every other one a match for "diktat"; each round starts from a copy.
    for (int index = 0; index < 60; ++index) stored(index % 2 == 0 ? "älteres Diktat" : "älter", 1000 + index);
    // The fixed seed repeats the same sequence on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(199);
    // Gives an index from 0 to count - 1. The count must not be 0, since the unsigned subtraction
    // would wrap around; callers check that a queue has entries first.
    const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
    // The job is moved out and its slot erased before it runs, because a job may add to the same
    // queue and so invalidate references into it.
    const auto runFrom = [&](std::deque<std::function<void()>>& queue, std::size_t index) {
        auto job = std::move(queue[index]);
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
        job();
    };
    for (int round = 0; round < 50; ++round) {
        const auto copy = home.dataHome() / (std::to_string(round) + ".sqlite");
        std::filesystem::copy_file(url, copy);
        // Rounds write to their own copy, so the original keeps its 60 entries. The model is not
        // reset: rows shown and the search carry over from the round before.
        store = std::make_shared<RecordingHistoryStore>(copy);
        model.historyStore = store;
        int recorded = 0;
        // Until ten dictations are recorded, pick(10) gives 0 to 9, where 0 to 3 are user actions,
        // 4 fires a timer and the rest run a job. After that 4 + pick(6) leaves just timers and
        // jobs, so the queues can drain and the loop ends.
        while (recorded < 10 || !services.backgroundJobs.empty() || !services.mainJobs.empty() ||
               !services.timers.empty()) {
            // The person acts until the burst is over; then the calls under way end.
            switch (recorded < 10 ? pick(10) : 4 + pick(6)) {
                case 0:
                    // Dates run from 2000 to 2009, newer than the older entries at 1000 to 1059,
                    // so each recording belongs at the top.
                    model.recordHistory(DictationResult{{}, "Diktat", "", false, 2, true},
                                        {2000.0 + recorded++, core::TextStyle::original, std::nullopt,
                                         std::nullopt, true},
                                        DeliveryStatus::confirmed);
                    break;
                case 1:
                    // The list may be empty, for instance before a first read has come back, and
                    // then has no last row.
                    if (!model.historyEntries->empty()) model.trashHistory(model.historyEntries->back());
                    break;
                case 2:
                    model.historyQuery.set(pick(2) == 0 ? "diktat" : "");
                    model.refreshHistory(false, true);
                    break;
                case 3:
                    model.refreshHistory(true, false);
                    break;
                case 4:
                    // The debounce's timers, due in the order they were set.
                    if (!services.timers.empty()) {
                        // Taken out before it runs, as its job may set further timers. The clock
                        // is moved to the due time first, so the job sees the time it was set for.
                        auto timer = std::move(services.timers.front());
                        services.timers.erase(services.timers.begin());
                        services.elapsed = timer.due;
                        timer.job();
                    }
                    break;
                default:
                    // With jobs in both queues a coin toss picks one; otherwise the queue that has
                    // jobs is used. With both empty nothing happens and the loop draws again.
                    if (!services.backgroundJobs.empty() && (services.mainJobs.empty() || pick(2) == 0)) {
                        runFrom(services.backgroundJobs, pick(services.backgroundJobs.size()));
                    } else if (!services.mainJobs.empty()) {
                        // Each is the end of a store call, posted from whichever thread ran it.
                        runFrom(services.mainJobs, pick(services.mainJobs.size()));
                    }
            }
        }
        const auto& shown = model.historyEntries.get();
        // Reads as many rows as are shown, straight from this round's file under the model's
        // current filter. Equal sizes and ids then mean that the list is an exact prefix of the
        // stored one.
        const auto stored = store->HistoryStore::page(model.historyFilter(), static_cast<int>(shown.size()), 0);
        ASSERT_FALSE(model.historyLoading.get()) << "round " << round;
        EXPECT_EQ(model.historyError.get(), std::nullopt);
        EXPECT_EQ(model.historyTotal.get(), stored.total) << "round " << round;
        EXPECT_GE(shown.size(), std::min<std::size_t>(50, static_cast<std::size_t>(stored.total))) << "round " << round;
        ASSERT_EQ(shown.size(), stored.entries.size()) << "round " << round;
        for (std::size_t index = 0; index < shown.size(); ++index) {
            ASSERT_EQ(shown[index].id, stored.entries[index].id) << "round " << round << ", row " << index + 1;
        }
    }
}

TEST_F(HistoryModelTest, FavouriteAndTrashWriteTheOppositeOfWhatIsShown) {
    const HistoryEntry entry = stored("Apfel", 100);
    model.favoriteHistory(entry);
    // The same old copy is passed again, still marked as no favourite. The value written is the
    // opposite of the flag in the entry passed, not of the one in the store, so a double click
    // does not undo itself.
    model.favoriteHistory(entry);
    services.settle();
    EXPECT_TRUE(model.historyEntries->front().favorite) << "two quick clicks write the same value";
    model.favoriteHistory(model.historyEntries->front());
    services.settle();
    EXPECT_FALSE(model.historyEntries->front().favorite);

    model.trashHistory(entry);
    services.settle();
    EXPECT_TRUE(model.historyEntries->empty());
    EXPECT_EQ(model.allHistoryStatistics->dictations, 0);
    model.historyCollection.set(HistoryCollection::trash);
    model.refreshHistory(false, false);
    services.settle();
    ASSERT_EQ(model.historyEntries->size(), 1u);
    EXPECT_EQ(model.historyEntries->front().deletedAt, services.wallClock);
    // The entry passed now has a deletion date, so the same call restores it instead of moving it
    // to the trash.
    model.trashHistory(model.historyEntries->front());
    services.settle();
    EXPECT_TRUE(model.historyEntries->empty());
    EXPECT_EQ(model.allHistoryStatistics->dictations, 1) << "restored entries count again";

    store->failing = true;
    const std::size_t reads = store->listReads.size();
    model.favoriteHistory(entry);
    services.settle();
    EXPECT_EQ(model.historyError.get(), "Speicher gestört");
    // A failed write reports its error and starts no new read of the list.
    EXPECT_EQ(store->listReads.size(), reads);
}

TEST_F(HistoryModelTest, CopyMarksTheEntryForOneAndAHalfSeconds) {
    HistoryEntry a = stored("Formatiert A", 100);
    HistoryEntry b = stored("Formatiert B", 200);
    // Changed in the local copy alone; the text copied comes from the entry passed in, not from
    // the store.
    b.original = "roh b";
    model.copyHistory(a, true);
    EXPECT_EQ(services.clipboard, "Formatiert A") << "an empty original gives the formatted text";
    services.advance(1.0);
    model.copyHistory(b, true);
    EXPECT_EQ(services.clipboard, "roh b");
    // A was copied at 0 and B at 1.0, so it is now 1.5 and A's timer fires. It finds B's id in the
    // mark and leaves it; B's own timer ends it at 2.5.
    services.advance(0.5);
    EXPECT_EQ(model.historyCopyID.get(), b.id) << "A's timer leaves B's mark alone";
    services.advance(1.0);
    EXPECT_EQ(model.historyCopyID.get(), std::nullopt);

    model.copyHistory(a, false);
    services.advance(1.0);
    // Timers compare the entry's id, not the copy they belong to. The first copy's timer at 1.5
    // therefore clears the mark half a second after the second copy.
    model.copyHistory(a, false);
    services.advance(0.5);
    EXPECT_EQ(model.historyCopyID.get(), std::nullopt) << "the first copy's timer ends the mark";

    services.refuseCopy = true;
    model.copyHistory(b, false);
    EXPECT_EQ(model.historyError.get(), "Der Text konnte nicht kopiert werden.");
    EXPECT_EQ(model.historyCopyID.get(), std::nullopt);
    EXPECT_EQ(services.clipboard, "Formatiert A") << "a refused copy leaves the clipboard as it was";
}

TEST_F(HistoryModelTest, ExportWritesWithoutTheTrashAndReportsFailures) {
    stored("Apfel", 100);
    store->HistoryStore::setDeleted(stored("weg", 200).id, 300.0);
    model.exportHistory();
    EXPECT_TRUE(services.backgroundJobs.empty()) << "a cancelled panel writes nothing";
    services.saveLocation = home.home() / "Verlauf.json";
    model.exportHistory();
    services.settle();
    EXPECT_EQ(model.historyNotice.get(), "Verlauf exportiert. Der Papierkorb ist nicht enthalten.");
    std::ifstream file(*services.saveLocation);
    const auto exported = nlohmann::json::parse(file);
    ASSERT_EQ(exported["entries"].size(), 1u);
    EXPECT_EQ(exported["entries"][0]["text"], "Apfel");
    // The folder does not exist, so the file cannot be written. The error is set while the notice
    // of the earlier export stays.
    services.saveLocation = home.home() / "fehlt" / "Verlauf.json";
    model.exportHistory();
    services.settle();
    EXPECT_TRUE(model.historyError->has_value());
    EXPECT_EQ(model.historyNotice.get(), "Verlauf exportiert. Der Papierkorb ist nicht enthalten.");
}

TEST_F(HistoryModelTest, ResetIsRefusedWhileDictating) {
    // A busy state refuses the reset before the question is even shown.
    for (PillState busy : {PillState::recording, PillState::processing}) {
        model.state.set(busy);
        model.resetHistory();
    }
    EXPECT_EQ(services.alertsShown, 0);
    model.state.set(PillState::ready);
    // The dictation starts while the question is open, so the state has to be checked again after
    // the answer.
    services.duringAlert = [&] { model.state.set(PillState::recording); };
    model.resetHistory();
    EXPECT_EQ(services.alertsShown, 1);
    // This choice declines. The state stays ready this time, so the answer alone stops the reset.
    services.alertChoice = 1;
    services.duringAlert = nullptr;
    model.state.set(PillState::ready);
    model.resetHistory();
    EXPECT_TRUE(services.backgroundJobs.empty());
}

TEST_F(HistoryModelTest, ResetStartsAfreshAndOnlyClaimsTheTrashWhenSomethingMoved) {
    FakeRecovery recovery;
    model.recoveryWindow = &recovery;
    // Nothing has been stored yet, so the reset succeeds without moving a file and leaves the
    // notice empty.
    model.resetHistory();
    services.settle();
    EXPECT_EQ(model.historyNotice.get(), "") << "there was no file to move";
    EXPECT_EQ(recovery.closes, 1);

    stored("Apfel", 100);
    model.results.set({DictationResult{{}, "Apfel", "", false, 1, true}});
    model.historySaveError.set("alt");
    // An old notice has to give way to the one about the reset.
    model.historyNotice.set("Verlauf exportiert. Der Papierkorb ist nicht enthalten.");
    model.resetHistory();
    services.settle();
    EXPECT_TRUE(model.results->empty());
    EXPECT_EQ(recovery.closes, 2);
    EXPECT_EQ(model.historySaveError.get(), std::nullopt);
    EXPECT_EQ(model.historyNotice.get(), "Der bisherige Verlauf liegt im Papierkorb.");
    EXPECT_EQ(model.historyTotal.get(), 0);

    // When the reset fails, the saving error is kept and the recovery window is not closed again;
    // the count stays at 2.
    model.historySaveError.set("alt");
    store->failing = true;
    model.resetHistory();
    services.settle();
    EXPECT_EQ(model.historyError.get(), "Speicher gestört");
    EXPECT_EQ(model.historySaveError.get(), "alt");
    EXPECT_EQ(recovery.closes, 2);
}

}  // namespace
}  // namespace parlanto::app
