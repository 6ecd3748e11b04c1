#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <QThread>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Shell/AppHistoryServices.hpp"
#include "Parlanto/Shell/QtMainLoop.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace parlanto::app {
namespace {

using core::DeliveryStatus;
using core::DictationResult;
using core::HistoryEntry;

// Where background work waits until the test opens it.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++reached_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // How many have come to the gate.
    int reached() {
        const std::lock_guard lock(mutex_);
        return reached_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int reached_ = 0;
    bool open_ = false;
};

// The real store, each of whose reads takes a while: the writes of a burst land while the reads
// before them still run. With `insertGate` set, each insert waits there first.
struct SlowReadingStore : core::HistoryStore {
    using HistoryStore::HistoryStore;

    std::shared_ptr<Gate> insertGate;

    bool insert(const HistoryEntry& entry) override {
        if (insertGate) insertGate->pass();
        return HistoryStore::insert(entry);
    }

    core::HistoryPage page(const core::HistoryFilter& filter, int limit, std::int64_t offset) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return HistoryStore::page(filter, limit, offset);
    }
    core::HistoryStatistics statistics(std::optional<double> since, double now,
                                       const platform::foundation::Calendar& calendar) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return HistoryStore::statistics(since, now, calendar);
    }
};

// The model on the application's own main loop, background threads and history services.
class HistoryModelBurst : public ::testing::Test {
protected:
    HistoryModelBurst() {
        offscreenApplication();
        model.historyServices = &services;
        model.historyStore = store;
    }
    // The held work ends before the model and the services go; the store calls still queued end
    // with the services.
    ~HistoryModelBurst() override {
        otherWork.open();
        if (store->insertGate) store->insertGate->open();
        loop.waitForBackground();
    }

    // Handles the main thread's events until `done` holds, at most a minute.
    static bool handleEventsUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Gives the application's background threads other work that lasts until `otherWork` opens, as a
    // dictation's transcription or a model's warm-up does; false unless `running` of those jobs run
    // within a minute.
    bool holdBackgroundThreads(int running) {
        for (int job = 0; job < QThread::idealThreadCount(); ++job) loop.runInBackground([this] { otherWork.pass(); });
        return handleEventsUntil([&] { return otherWork.reached() >= running; });
    }
    bool lists(const platform::foundation::UUID& id) const {
        return std::any_of(model.historyEntries->begin(), model.historyEntries->end(),
                           [&](const HistoryEntry& entry) { return entry.id == id; });
    }
    // Older entries, every other one a match for the search "diktat".
    void storeOlder(int count) {
        const double now = services.now();
        for (int index = 0; index < count; ++index) {
            const std::string text = index % 2 == 0 ? "älteres Diktat" : "älter";
            store->HistoryStore::insert(HistoryEntry(DictationResult{{}, text, "", false, 2, true},
                                                     now - 3600 + index, core::TextStyle::original, std::nullopt,
                                                     std::nullopt, DeliveryStatus::confirmed, false, std::nullopt));
        }
    }
    DictationResult record(const std::string& text, double date) {
        const DictationResult result{{}, text, "", false, 2, true};
        model.recordHistory(result, {date, core::TextStyle::original, std::nullopt, std::nullopt, true},
                            DeliveryStatus::confirmed);
        return result;
    }
    // Whether the list and its total are the first entries of the store under the model's filter,
    // `least` of them at least (or all there are).
    bool listedAsStored(std::size_t least) const {
        const auto count = model.historyEntries->size();
        const auto stored = store->HistoryStore::page(model.historyFilter(), static_cast<int>(count), 0);
        if (model.historyTotal.get() != stored.total || count != stored.entries.size() ||
            count < std::min(least, static_cast<std::size_t>(stored.total))) {
            return false;
        }
        return std::equal(stored.entries.begin(), stored.entries.end(), model.historyEntries->begin(),
                          [](const HistoryEntry& a, const HistoryEntry& b) { return a.id == b.id; });
    }

    const testsupport::SandboxedHome home;
    FakeServices fakes;
    QtMainLoop loop;
    AppHistoryServices services{loop, fakes.clipboard, fakes.panels};
    std::shared_ptr<SlowReadingStore> store =
        std::make_shared<SlowReadingStore>(home.dataHome() / "Parlanto" / "history.sqlite");
    AppModel model{fakes.services()};
    Gate otherWork;
};

// A burst of dictations stored 0.1 s apart while the list is read, with a full page of older ones
// before them: once the writes and reads have ended, the list shows the newest of the file, a page
// at least, every dictation of the burst among them.
TEST_F(HistoryModelBurst, EveryStoredDictationIsListedOnceTheBurstHasEnded) {
    const double now = services.now();
    storeOlder(60);
    model.refreshHistory(false, false);
    std::vector<platform::foundation::UUID> burst;
    std::vector<std::shared_ptr<MainTimer>> timers;
    for (int index = 0; index < 10; ++index) {
        timers.push_back(loop.schedule(0.1 * (index + 1), false, [&, index] {
            const DictationResult result{{}, "Diktat " + std::to_string(index), "", false, 2, true};
            burst.push_back(result.id);
            model.recordHistory(result, {now + index, core::TextStyle::original, std::nullopt, std::nullopt, true},
                                DeliveryStatus::confirmed);
        }));
    }
    ASSERT_TRUE(handleEventsUntil([&] {
        return burst.size() == 10 && model.historyWriteTask->isFinished() && !model.historyLoading.get();
    }));

    EXPECT_EQ(store->HistoryStore::page({}, 1, 0).total, 70);
    EXPECT_TRUE(listedAsStored(50));
    for (const auto& id : burst) EXPECT_TRUE(lists(id));
}

// A dictation stored while the application's other background work holds every one of its threads:
// the list shows it without waiting for that work to end.
TEST_F(HistoryModelBurst, AStoredDictationIsListedWhileOtherWorkHoldsEveryBackgroundThread) {
    storeOlder(60);
    model.refreshHistory(false, false);
    ASSERT_TRUE(handleEventsUntil([&] { return !model.historyLoading.get(); }));

    // The write is under way when the other work takes the threads; the read after it comes later.
    store->insertGate = std::make_shared<Gate>();
    const DictationResult result{{}, "Diktat", "", false, 2, true};
    model.recordHistory(result, {services.now(), core::TextStyle::original, std::nullopt, std::nullopt, true},
                        DeliveryStatus::confirmed);
    ASSERT_TRUE(handleEventsUntil([&] { return store->insertGate->reached() == 1; }));
    ASSERT_TRUE(holdBackgroundThreads(QThread::idealThreadCount() - 1));
    store->insertGate->open();

    EXPECT_TRUE(handleEventsUntil([&] { return lists(result.id) && !model.historyLoading.get(); }))
        << "the list waited for the other work";
    EXPECT_EQ(store->HistoryStore::page({}, 1, 0).total, 61);
    EXPECT_EQ(model.historyTotal.get(), 61);
}

struct BurstCase {
    const char* name;
    // The application's other background work holds every one of its threads during the burst.
    bool otherWork;
    // The row at the list's end goes to the trash at every third dictation.
    bool trashing;
    std::string search;
};

void PrintTo(const BurstCase& kind, std::ostream* out) { *out << kind.name; }

class HistoryModelBurstKinds : public HistoryModelBurst, public ::testing::WithParamInterface<BurstCase> {};

// Bursts of ten dictations 0.1 s apart on a page of 50: each ends with the list as the store holds
// it, every dictation of the burst in it, nothing moved to the trash, and every row shown before it
// still there; the next 50 then load, and a dictation right after the burst comes first, with none
// of them pushed out.
TEST_P(HistoryModelBurstKinds, EndWithEveryStoredDictationListed) {
    const BurstCase& kind = GetParam();
    storeOlder(120);
    model.historyQuery.set(kind.search);
    model.refreshHistory(false, false);
    ASSERT_TRUE(handleEventsUntil([&] { return !model.historyLoading.get(); }));
    const std::vector<HistoryEntry> before = model.historyEntries.get();
    if (kind.otherWork) ASSERT_TRUE(holdBackgroundThreads(QThread::idealThreadCount()));

    const double now = services.now();
    std::vector<platform::foundation::UUID> burst;
    std::vector<platform::foundation::UUID> trashed;
    std::vector<std::shared_ptr<MainTimer>> timers;
    for (int index = 0; index < 10; ++index) {
        timers.push_back(loop.schedule(0.1 * (index + 1), false, [&, index] {
            burst.push_back(record("Diktat " + std::to_string(index), now + index).id);
            if (!kind.trashing || index % 3 != 0) return;
            // The last row not yet sent to the trash: the list may not have followed the last one.
            const auto& shown = model.historyEntries.get();
            const auto last = std::find_if(shown.rbegin(), shown.rend(), [&](const HistoryEntry& entry) {
                return std::find(trashed.begin(), trashed.end(), entry.id) == trashed.end();
            });
            trashed.push_back(last->id);
            model.trashHistory(*last);
        }));
    }
    const auto trashedInStore = [&] {
        return store->HistoryStore::page({"", std::nullopt, false, true}, 1, 0).total ==
               static_cast<std::int64_t>(trashed.size());
    };
    EXPECT_TRUE(handleEventsUntil([&] {
        return burst.size() == 10 && model.historyWriteTask->isFinished() && trashedInStore() &&
               !model.historyLoading.get() && listedAsStored(50);
    })) << "the list stayed behind the store";
    for (const auto& id : burst) EXPECT_TRUE(lists(id));
    for (const auto& id : trashed) EXPECT_FALSE(lists(id));
    for (const auto& entry : before) {
        EXPECT_TRUE(lists(entry.id) || std::find(trashed.begin(), trashed.end(), entry.id) != trashed.end())
            << entry.text << " is no longer listed";
    }

    const std::size_t shown = model.historyEntries->size();
    model.refreshHistory(true, false);
    EXPECT_TRUE(handleEventsUntil([&] { return !model.historyLoading.get() && listedAsStored(shown + 50); }))
        << "the next 50 did not load";

    const auto after = record("Diktat danach", now + 10);
    EXPECT_TRUE(handleEventsUntil([&] {
        return model.historyWriteTask->isFinished() && !model.historyLoading.get() && listedAsStored(shown + 51);
    })) << "the dictation after the burst is not listed";
    ASSERT_FALSE(model.historyEntries->empty());
    EXPECT_EQ(model.historyEntries->front().id, after.id);
}

INSTANTIATE_TEST_SUITE_P(, HistoryModelBurstKinds,
                         ::testing::Values(BurstCase{"WhileOtherWorkHoldsEveryBackgroundThread", true, false, ""},
                                           BurstCase{"WhileRowsGoToTheTrash", false, true, ""},
                                           BurstCase{"UnderASearch", false, false, "diktat"},
                                           BurstCase{"UnderASearchWhileRowsGoToTheTrash", false, true, "diktat"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlanto::app
