#pragma once

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "Parlanto/HistoryModel/HistoryServices.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/History/HistoryStore.hpp"

namespace parlanto::app {

// The application around the history, driven by hand: main-thread jobs, background jobs and
// timers wait in queues until the test runs them; the wall clock stands still in Berlin.
struct ManualHistoryServices : HistoryServices {
    std::deque<std::function<void()>> mainJobs;
    std::deque<std::function<void()>> backgroundJobs;
    struct Timer {
        double due;
        std::function<void()> job;
    };
    std::vector<Timer> timers;
    double elapsed = 0;
    double wallClock = 1'711'897'200;  // 2024-03-31 17:00 in Berlin, the day summer time began
    std::string clipboard;
    bool refuseCopy = false;
    std::optional<std::filesystem::path> saveLocation;
    int saveLocationsAsked = 0;
    int alertChoice = 0;
    int alertsShown = 0;
    // Runs while the alert is open.
    std::function<void()> duringAlert;

    void post(std::function<void()> job) override { mainJobs.push_back(std::move(job)); }
    void after(double seconds, std::function<void()> job) override {
        timers.push_back({elapsed + seconds, std::move(job)});
    }
    void inBackground(std::function<void()> job) override { backgroundJobs.push_back(std::move(job)); }
    double now() override { return wallClock; }
    platform::foundation::Calendar calendar() override { return platform::foundation::Calendar("Europe/Berlin"); }
    bool copyText(const std::string& text) override {
        if (refuseCopy) return false;
        clipboard = text;
        return true;
    }
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string&, const std::string&) override {
        ++saveLocationsAsked;
        return saveLocation;
    }
    int alert(const std::string&, const std::string&, const std::vector<std::string>&) override {
        ++alertsShown;
        if (duringAlert) duringAlert();
        return alertChoice;
    }

    // Runs the oldest background job, or the oldest main job when no background job waits.
    bool runOne() {
        auto& queue = backgroundJobs.empty() ? mainJobs : backgroundJobs;
        if (queue.empty()) return false;
        auto job = std::move(queue.front());
        queue.pop_front();
        job();
        return true;
    }
    // Runs jobs until none waits; timers keep waiting.
    void settle() {
        while (runOne()) {
        }
    }
    // Moves the clock on, running each timer that falls due on the way, then settles.
    void advance(double seconds) {
        elapsed += seconds;
        for (;;) {
            const auto due = std::min_element(timers.begin(), timers.end(),
                                              [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (due == timers.end() || due->due > elapsed) break;
            auto job = std::move(due->job);
            timers.erase(due);
            job();
        }
        settle();
    }
};

// The real store, with a record of the list reads and statistics and failures switched on by hand.
struct RecordingHistoryStore : core::HistoryStore {
    using HistoryStore::HistoryStore;

    struct PageRead {
        int limit;
        std::int64_t offset;
        bool operator==(const PageRead&) const = default;
    };
    std::vector<PageRead> listReads;
    int statisticsReads = 0;
    bool failing = false;
    // A store that claims more entries than it hands out.
    std::optional<std::int64_t> claimedTotal;
    // A store of this many made-up entries instead of the file's.
    std::optional<std::int64_t> madeUp;

    core::HistoryPage page(const core::HistoryFilter& filter, int limit, std::int64_t offset) override {
        fail();
        if (limit != 5) listReads.push_back({limit, offset});
        if (madeUp) {
            core::HistoryPage result{{}, *madeUp};
            for (auto index = offset; index < std::min(*madeUp, offset + limit); ++index)
                result.entries.emplace_back(core::DictationResult{{}, "Diktat", "", false, 1, true},
                                            static_cast<double>(index), core::TextStyle::original, std::nullopt,
                                            std::nullopt, core::DeliveryStatus::confirmed, false, std::nullopt);
            return result;
        }
        core::HistoryPage result = HistoryStore::page(filter, limit, offset);
        if (claimedTotal) result.total = *claimedTotal;
        return result;
    }
    core::HistoryStatistics statistics(std::optional<double> since, double now,
                                       const platform::foundation::Calendar& calendar) override {
        fail();
        ++statisticsReads;
        return HistoryStore::statistics(since, now, calendar);
    }
    bool insert(const core::HistoryEntry& entry) override { return fail(), HistoryStore::insert(entry); }
    void setFavorite(const platform::foundation::UUID& id, bool favorite) override {
        fail();
        HistoryStore::setFavorite(id, favorite);
    }
    void setDeleted(const platform::foundation::UUID& id, std::optional<double> at) override {
        fail();
        HistoryStore::setDeleted(id, at);
    }
    std::optional<std::filesystem::path> moveToTrash() override { return fail(), HistoryStore::moveToTrash(); }

    void fail() const {
        if (failing) throw core::VoiceError::message("Speicher gestört");
    }
};

}  // namespace parlanto::app
