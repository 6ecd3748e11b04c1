/*
 * Runs jobs on a single detached thread that starts libatspi and then iterates a GLib main context
 * of its own without end. Each job becomes a one-shot source on that context; `run` waits for it
 * on a condition variable until a deadline, while `post` returns at once. The caller and the
 * thread share a waited-for job, so either may finish with it first.
 */
#include "platform/Accessibility/ATSPI/ATSPIThread.hpp"

#include <atspi/atspi.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace platform::accessibility {

namespace {

using Clock = std::chrono::steady_clock;

// A job that runs this long past its caller's limit is stuck inside libatspi beyond the bus's own
// time-outs: later calls fail at once instead of queueing behind it.
constexpr std::chrono::seconds hangTolerance{1};

// Points into the job that `run` queued and is null on every other thread, so `expired` answers
// false there.
thread_local const Clock::time_point* runningDeadline = nullptr;

void attach(GMainContext* context, std::function<void()> job) {
    GSource* source = g_idle_source_new();
    // Idle sources default to a lower priority, at which steady bus traffic on the context could
    // keep jobs waiting.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

// Held by the caller and the queued source together. `stage` changes only under `mutex`, which
// settles whether a late job is dropped or already running.
struct ATSPIThread::Job {
    enum class Stage { queued, running, done, dropped };

    std::function<void()> work;
    Clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable finished;
    Stage stage = Stage::queued;
};

struct ATSPIThread::State {
    GMainContext* context = g_main_context_new();
    std::mutex mutex;
    // The deadline of the job running now.
    std::optional<Clock::time_point> running;
};

ATSPIThread& ATSPIThread::shared() {
    // Never destroyed: libatspi's state lives as long as the process, and so does its thread.
    static auto* thread = new ATSPIThread;
    return *thread;
}

ATSPIThread::ATSPIThread() : state_(std::make_shared<State>()) {
    std::promise<bool> started;
    auto connected = started.get_future();
    std::thread([state = state_, started = std::move(started)]() mutable {
        g_main_context_push_thread_default(state->context);
        // 0: connected now, 1: connected before, 2: no accessibility bus.
        const int status = atspi_init();
        if (status != 2) atspi_set_main_context(state->context);
        started.set_value(status != 2);
        for (;;) g_main_context_iteration(state->context, TRUE);
    }).detach();
    // Blocks until `atspi_init` has returned on the new thread, so `connected_` is settled before
    // anyone can call.
    connected_ = connected.get();
}

void ATSPIThread::post(std::function<void()> job) { attach(state_->context, std::move(job)); }

bool ATSPIThread::expired() { return runningDeadline && Clock::now() > *runningDeadline; }

bool ATSPIThread::run(std::function<void()> job, Seconds limit) {
    const auto now = Clock::now();
    {
        std::lock_guard lock(state_->mutex);
        // With a running deadline at 10.0 s, a call at 10.8 s still queues and one at 11.2 s fails
        // here.
        if (state_->running && now > *state_->running + hangTolerance) return false;
    }
    auto entry = std::make_shared<Job>();
    entry->work = std::move(job);
    entry->deadline = now + std::chrono::duration_cast<Clock::duration>(limit);
    attach(state_->context, [entry, state = state_] {
        {
            std::lock_guard lock(entry->mutex);
            if (entry->stage == Job::Stage::dropped) return;
            entry->stage = Job::Stage::running;
        }
        {
            std::lock_guard lock(state->mutex);
            state->running = entry->deadline;
        }
        runningDeadline = &entry->deadline;
        entry->work();
        runningDeadline = nullptr;
        {
            std::lock_guard lock(state->mutex);
            state->running.reset();
        }
        std::lock_guard lock(entry->mutex);
        entry->stage = Job::Stage::done;
        entry->finished.notify_all();
    });
    std::unique_lock lock(entry->mutex);
    if (entry->finished.wait_until(lock, entry->deadline, [&] { return entry->stage == Job::Stage::done; })) return true;
    // Only a job that has not begun can be withdrawn; a running one goes on, and its lambda keeps
    // `entry` alive.
    if (entry->stage == Job::Stage::queued) entry->stage = Job::Stage::dropped;
    return false;
}

}  // namespace platform::accessibility
