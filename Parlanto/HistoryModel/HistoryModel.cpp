/*
 * Carries the history operations of the model from the main thread to the store and back. Store
 * work passes through withHistoryStore, which runs it in the background and hands the outcome to a
 * main thread callback. Recording a dictation and resetting the history also queue through
 * writeHistory, so they run one after another in the order of the calls. A successful change
 * starts a fresh read, and readHistory publishes rows, totals and statistics together, provided no
 * newer read has been requested since.
 */
#include <algorithm>
#include <utility>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::app {

using core::HistoryEntry;
using core::HistoryFilter;
using core::HistoryPage;
using core::HistoryStatistics;
using core::HistoryStore;
using platform::foundation::UUID;

namespace {

// Rows a fresh list asks for, and the number "load more" adds.
constexpr std::size_t pageGrowth = 50;
// Most rows one call of the store's page may ask for; a longer list is read in several calls.
constexpr int largestPage = 500;
constexpr double debounceSeconds = 0.18;
constexpr double copyMarkSeconds = 1.5;

const char* const saveFailure =
    "Dieses Diktat konnte nicht dauerhaft gespeichert werden. Es bleibt unter „Letzte Ergebnisse“ bis zum Beenden "
    "erreichbar.";

// A dictation is under way and may still produce an entry; resetHistory refuses to run meanwhile.
bool writing(PillState state) { return state == PillState::recording || state == PillState::processing; }

}  // namespace

// One write of the history; the next write starts when it has ended.
struct AppModel::HistoryWrite {
    // Tells writeHistory whether a new write can hang itself on this one or has to start by
    // itself.
    bool finished = false;
    std::function<void()> next;

    // Taking `next` out before calling it makes the follower start at most once.
    void finish() {
        finished = true;
        if (next) std::exchange(next, nullptr)();
    }
};

// The lower bound is a start of day, so two calls on the same day give equal filters for the same
// choices. After midnight a week or month filter differs, which reloadHistory treats as a new
// list.
HistoryFilter AppModel::historyFilter() const {
    return HistoryFilter{historyQuery.get(),
                         since(historyPeriod.get(), historyServices->now(), historyServices->calendar()),
                         historyCollection.get() == HistoryCollection::favorites,
                         historyCollection.get() == HistoryCollection::trash};
}

// `then` gets a null pointer on success, otherwise the exception `work` threw. If the model is
// gone by then, `work` has still run but `then` is dropped. The services outlive the model, so the
// job may hold them by reference.
void AppModel::withHistoryStore(std::function<void(HistoryStore&)> work,
                                std::function<void(std::exception_ptr)> then) {
    HistoryServices& services = *historyServices;
    services.inBackground([&services, store = historyStore, work = std::move(work), then = std::move(then),
                           alive = std::weak_ptr(historyAlive_)]() mutable {
        std::exception_ptr error;
        try {
            work(*store);
        } catch (...) {
            // The exception is kept as a value because it has to reach the main thread, where
            // `then` reports it.
            error = std::current_exception();
        }
        services.post([then = std::move(then), error, alive] {
            // Checked on the main thread right before the call, since the callbacks use the
            // model's `this`.
            if (alive.lock()) then(error);
        });
    });
}

// Builds a chain in which each write knows just its follower. With A running, B is stored as A's
// `next`; C then finds B as the newest write and is stored as B's `next`, giving A, B, C.
void AppModel::writeHistory(std::function<void(HistoryStore&)> work, std::function<void(std::exception_ptr)> then) {
    auto write = std::make_shared<HistoryWrite>();
    const auto previous = std::exchange(historyWriteTask_, write);
    // What termination waits for: the newest write, which ends after all earlier ones.
    auto awaited = MainTask::make();
    historyWriteTask = awaited;
    auto start = [this, write, awaited, work = std::move(work), then = std::move(then)]() mutable {
        withHistoryStore(std::move(work), [write, awaited, then = std::move(then)](std::exception_ptr error) {
            // The result is handled before the next write starts, and the awaited task ends last,
            // so whoever waits for it also gets the effects of `then`.
            then(error);
            write->finish();
            awaited->finish();
        });
    };
    // A finished write will not look at its `next` again, so a start stored there would never run.
    if (previous && !previous->finished) {
        previous->next = std::move(start);
    } else {
        start();
    }
}

// "Load more" reads the list again from its top instead of appending: with 50 rows loaded it asks
// for 100.
void AppModel::refreshHistory(bool loadMore, bool debounce) {
    if (historyServices == nullptr) return;
    startHistoryRead(pageGrowth + (loadMore ? historyEntries->size() : 0), debounce, std::nullopt);
}

// The rows shown stay in the list, however many were loaded: a new dictation at its top pushes
// none out at its end, and a row that goes makes room for the next. The focus on a row stays on it.
void AppModel::reloadHistory() {
    if (historyServices == nullptr) return;
    if (historyShownFilter_ != historyFilter()) {
        startHistoryRead(pageGrowth, false, std::nullopt);
        return;
    }
    // With 120 rows loaded it asks for 120, and passes the old total so that readHistory can tell
    // how many entries came in since. Fewer than 50 rows still ask for 50.
    startHistoryRead(std::max(pageGrowth, historyEntries->size()), false, historyTotal.get());
}

// Makes this the current read and retires the one before it. The new identifier keeps a late
// result from being published, while the stop request ends a waiting timer or a paging loop early.
void AppModel::startHistoryRead(std::size_t wanted, bool debounce, std::optional<std::int64_t> shownTotal) {
    historyRequestID_ = UUID();
    const UUID request = historyRequestID_;
    if (historyReadTask_) historyReadTask_->request_stop();
    const HistoryFilter filter = historyFilter();
    historyLoading.set(true);
    // The preview keeps the entries it already has and reads nothing from the store.
    if (previewMode) {
        historyLoading.set(false);
        historyReadTask_.reset();
        return;
    }
    const std::stop_source task;
    historyReadTask_ = task;
    const HistoryPeriod period = historyPeriod.get();
    if (!debounce) {
        readHistory(task.get_token(), request, filter, period, wanted, shownTotal);
        return;
    }
    historyServices->after(debounceSeconds, [this, alive = std::weak_ptr(historyAlive_), stop = task.get_token(),
                                             request, filter, period, wanted, shownTotal] {
        // The timer itself is not cancelled; a request replaced during the delay fires and finds
        // its stop flag set. The model's life is tested first, because readHistory needs `this`.
        if (alive.lock() && !stop.stop_requested()) readHistory(stop, request, filter, period, wanted, shownTotal);
    });
}

// Fills the snapshot off the main thread and moves it into the model on the main thread, so a
// failed or replaced read leaves the shown list as it was.
void AppModel::readHistory(std::stop_token stop, UUID request, HistoryFilter filter, HistoryPeriod period,
                           std::size_t wanted, std::optional<std::int64_t> shownTotal) {
    struct Snapshot {
        std::vector<HistoryEntry> entries;
        std::int64_t total = 0;
        std::vector<HistoryEntry> latest;
        HistoryStatistics all;
        HistoryStatistics period;
        bool abandoned = false;
    };
    auto snapshot = std::make_shared<Snapshot>();
    // Clock and calendar are asked here because the services are to be called on the main thread,
    // and the job below runs off it.
    const double now = historyServices->now();
    const platform::foundation::Calendar calendar = historyServices->calendar();
    withHistoryStore(
        [=](HistoryStore& store) mutable {
            // The count loaded so far is the next offset. For 620 wanted rows of 1000, the first
            // pass reads 500 from offset 0, the second 120 from offset 500.
            for (;;) {
                const int limit =
                    static_cast<int>(std::min<std::size_t>(wanted - snapshot->entries.size(), largestPage));
                HistoryPage page = store.page(filter, limit, static_cast<std::int64_t>(snapshot->entries.size()));
                // What the change added came in among the rows shown: as many more keep the last of them.
                if (shownTotal) {
                    // With 50 rows shown of 80 and a new total of 81, `wanted` becomes 51 and
                    // another pass fetches the last row. A smaller total adds nothing, and the
                    // reset keeps later passes from adding the difference again.
                    wanted += static_cast<std::size_t>(std::max<std::int64_t>(0, page.total - *shownTotal));
                    shownTotal.reset();
                }
                snapshot->total = page.total;
                snapshot->entries.insert(snapshot->entries.end(), page.entries.begin(), page.entries.end());
                const auto loaded = static_cast<std::int64_t>(snapshot->entries.size());
                // An empty page ends the loop even below the reported total; otherwise the same
                // offset would be asked for without end.
                if (loaded >= page.total || page.entries.empty() || snapshot->entries.size() >= wanted) break;
                if (stop.stop_requested()) {
                    snapshot->abandoned = true;
                    return;
                }
            }
            // The latest five and the overall statistics do not depend on the list's filter.
            snapshot->latest = store.page(HistoryFilter{}, 5, 0).entries;
            snapshot->all = store.statistics(std::nullopt, now, calendar);
            snapshot->period =
                period == HistoryPeriod::all ? snapshot->all : store.statistics(filter.since, now, calendar);
        },
        [this, stop, request, snapshot, filter](std::exception_ptr error) {
            // A replaced read reports not even its error, and leaves the loading mark to the newer
            // request.
            if (historyRequestID_ != request) return;
            if (error) {
                historyError.set(describe(error));
                historyLoading.set(false);
                return;
            }
            if (snapshot->abandoned || stop.stop_requested()) return;
            // Stored with the rows it produced, so reloadHistory compares against what the list
            // shows, not against what was last asked for.
            historyShownFilter_ = filter;
            historyEntries.set(std::move(snapshot->entries));
            historyTotal.set(snapshot->total);
            latestHistory.set(std::move(snapshot->latest));
            allHistoryStatistics.set(std::move(snapshot->all));
            historyStatistics.set(std::move(snapshot->period));
            historyError.set(std::nullopt);
            historyLoading.set(false);
        });
}

// History must have been on when the dictation started and still be on now; a setting never made
// counts as on. A text of nothing but whitespace leaves no entry.
void AppModel::recordHistory(const core::DictationResult& result, const HistoryCaptureContext& context,
                             core::DeliveryStatus delivery) {
    if (historyServices == nullptr || previewMode || !context.enabled) return;
    if (!document->settings.historyEnabled.value_or(true)) return;
    if (platform::foundation::trimmingWhitespaceAndNewlines(result.text).empty()) return;
    const HistoryEntry entry(result, context.date, context.style, context.bundleID, context.appName, delivery, false,
                             std::nullopt);
    writeHistory([entry](HistoryStore& store) { store.insert(entry); },
                 [this](std::exception_ptr error) {
                     if (error) {
                         // Kept apart from `historyError`, which the next successful read clears.
                         historySaveError.set(saveFailure);
                     } else {
                         reloadHistory();
                     }
                 });
}

void AppModel::afterHistoryChange(std::exception_ptr error) {
    if (error) {
        historyError.set(describe(error));
    } else {
        reloadHistory();
    }
}

void AppModel::favoriteHistory(const HistoryEntry& entry) {
    if (historyServices == nullptr || previewMode) return;
    // The new value is the opposite of the passed entry's, not of what the store holds at that
    // moment.
    withHistoryStore([id = entry.id, favorite = !entry.favorite](HistoryStore& store) { store.setFavorite(id, favorite); },
                     [this](std::exception_ptr error) { afterHistoryChange(error); });
}

void AppModel::trashHistory(const HistoryEntry& entry) {
    if (historyServices == nullptr || previewMode) return;
    // Works both ways: an entry already in the trash gets no deletion time and so comes back, any
    // other gets the current time.
    const std::optional<double> deletedAt =
        entry.deletedAt ? std::nullopt : std::optional(historyServices->now());
    withHistoryStore([id = entry.id, deletedAt](HistoryStore& store) { store.setDeleted(id, deletedAt); },
                     [this](std::exception_ptr error) { afterHistoryChange(error); });
}

void AppModel::copyHistory(const HistoryEntry& entry, bool original) {
    if (historyServices == nullptr) return;
    if (!previewMode) {
        // An entry without an original text gives its final text instead.
        const std::string& text = original && !entry.original.empty() ? entry.original : entry.text;
        if (!historyServices->copyText(text)) {
            historyError.set("Der Text konnte nicht kopiert werden.");
            return;
        }
    }
    historyCopyID.set(entry.id);
    historyServices->after(copyMarkSeconds, [this, alive = std::weak_ptr(historyAlive_), id = entry.id] {
        // If another entry was copied within the 1.5 seconds, the mark is now on that one and this
        // timer leaves it alone.
        if (alive.lock() && historyCopyID.get() == id) historyCopyID.set(std::nullopt);
    });
}

void AppModel::exportHistory() {
    if (historyServices == nullptr || previewMode) return;
    const auto location =
        historyServices->chooseSaveLocation("Lokalen Diktatverlauf exportieren", "Korimo-Direz-Verlauf.json");
    // Cancelling the panel ends the export without any message.
    if (!location) return;
    withHistoryStore([location = *location](HistoryStore& store) { store.exportTo(location, false); },
                     [this](std::exception_ptr error) {
                         if (error) {
                             historyError.set(describe(error));
                         } else {
                             historyNotice.set("Verlauf exportiert. Der Papierkorb ist nicht enthalten.");
                         }
                     });
}

void AppModel::resetHistory() {
    if (historyServices == nullptr || previewMode || writing(state.get())) return;
    const int choice = historyServices->alert(
        "Den lokalen Verlauf zurücksetzen?",
        "Alle gespeicherten Diktate und Statistiken beginnen neu. Die bisherige Datenbank wird in den Papierkorb "
        "verschoben. Wörterbuch, Kürzel und Modelle bleiben erhalten.",
        {"In den Papierkorb verschieben", "Abbrechen"});
    // Asked again because a dictation may have started while the alert was open. Index 0 is the
    // first button, the one that moves the history.
    if (choice != 0 || writing(state.get())) return;
    auto moved = std::make_shared<bool>(false);
    // Queued behind the dictations still being recorded, so they go into the trash with the old
    // database instead of appearing in the new one.
    writeHistory([moved](HistoryStore& store) { *moved = store.moveToTrash().has_value(); },
                 [this, moved](std::exception_ptr error) {
                     if (error) {
                         historyError.set(describe(error));
                         return;
                     }
                     results.set({});
                     if (recoveryWindow != nullptr) recoveryWindow->close();
                     historySaveError.set(std::nullopt);
                     // When there was nothing to move, the reset still counts as done but shows no
                     // notice.
                     if (*moved) historyNotice.set("Der bisherige Verlauf liegt im Papierkorb.");
                     refreshHistory(false, false);
                 });
}

}  // namespace parlanto::app
