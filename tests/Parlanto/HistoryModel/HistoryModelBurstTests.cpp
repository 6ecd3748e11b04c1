#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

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

// The real store, each of whose reads takes a while: the writes of a burst land while the reads
// before them still run.
struct SlowReadingStore : core::HistoryStore {
    using HistoryStore::HistoryStore;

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
    // The store calls still running end before the model and the services go.
    ~HistoryModelBurst() override { loop.waitForBackground(); }

    // Handles the main thread's events until `done` holds, at most a minute.
    static bool handleEventsUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    const testsupport::SandboxedHome home;
    FakeServices fakes;
    QtMainLoop loop;
    AppHistoryServices services{loop, fakes.clipboard, fakes.panels};
    std::shared_ptr<SlowReadingStore> store =
        std::make_shared<SlowReadingStore>(home.dataHome() / "Parlanto" / "history.sqlite");
    AppModel model{fakes.services()};
};

// A burst of dictations stored 0.1 s apart while the list is read, with a full page of older ones
// before them: once the writes and reads have ended, the page shows the newest 50 of the file,
// every dictation of the burst among them.
TEST_F(HistoryModelBurst, EveryStoredDictationIsListedOnceTheBurstHasEnded) {
    const double now = services.now();
    for (int index = 0; index < 60; ++index) {
        store->HistoryStore::insert(HistoryEntry(DictationResult{{}, "älter", "", false, 2, true}, now - 3600 + index,
                                                 core::TextStyle::original, std::nullopt, std::nullopt,
                                                 DeliveryStatus::confirmed, false, std::nullopt));
    }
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

    const auto stored = store->HistoryStore::page({}, 50, 0);
    ASSERT_EQ(stored.total, 70);
    EXPECT_EQ(model.historyTotal.get(), 70);
    ASSERT_EQ(model.historyEntries->size(), 50u);
    for (std::size_t index = 0; index < 50; ++index) {
        EXPECT_EQ(model.historyEntries.get()[index].id, stored.entries[index].id) << "row " << index + 1;
    }
    for (const auto& id : burst) {
        EXPECT_TRUE(std::any_of(model.historyEntries->begin(), model.historyEntries->end(),
                                [&](const HistoryEntry& entry) { return entry.id == id; }));
    }
}

}  // namespace
}  // namespace parlanto::app
