#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::accessibility {

// The one thread of the process that talks to libatspi. libatspi keeps process-wide state, is not
// thread-safe, and while it waits for an answer it dispatches other applications' messages
// re-entrantly: its bus connection therefore runs on a main context of its own here, never on the
// default one that a toolkit's event loop (Qt's, GTK's) dispatches, and every call is handed to
// this thread. A caller waits for its call at most the limit it gives; a call that is not done by
// then counts as unanswered, and while one call hangs past its limit the later ones fail at once,
// so a hung application never holds up the caller.
class ATSPIThread {
public:
    using Seconds = std::chrono::duration<double>;

    // The process's thread, started on first use; it lives as long as the process.
    static ATSPIThread& shared();

    ATSPIThread(const ATSPIThread&) = delete;
    ATSPIThread& operator=(const ATSPIThread&) = delete;

    // Whether libatspi reached the accessibility bus.
    bool connected() const { return connected_; }

    // Runs `job` on the thread; none when it was not done within `limit` (a job that has not begun
    // by then never runs).
    template <class Result>
    std::optional<Result> call(std::function<Result()> job, Seconds limit) {
        auto result = std::make_shared<std::optional<Result>>();
        if (!run([job = std::move(job), result] { *result = job(); }, limit)) return std::nullopt;
        return std::move(*result);
    }
    // Runs `job` on the thread later, without waiting for it.
    void post(std::function<void()> job);

    // Inside a job: whether its caller has stopped waiting, so that long searches give up.
    static bool expired();

private:
    struct Job;
    struct State;

    ATSPIThread();

    bool run(std::function<void()> job, Seconds limit);

    std::shared_ptr<State> state_;
    bool connected_ = false;
};

}  // namespace platform::accessibility
