#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace parlanto::app {

// Work of the model that runs on the main thread in steps (timers, background calls hopping
// back): others may cancel it and wait for its end. Used on the main thread only.
class MainTask {
public:
    static std::shared_ptr<MainTask> make() { return std::make_shared<MainTask>(); }

    // Asks the work to stop where it checks; the work still ends through `finish`.
    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    std::stop_token stopToken() const { return stop_.get_token(); }

    bool isFinished() const { return finished_; }
    // Runs `continuation` once the work has ended: at once when it has.
    void whenFinished(std::function<void()> continuation);
    // Called by the work when it ends, whatever the outcome; later calls do nothing.
    void finish();

private:
    std::stop_source stop_;
    bool finished_ = false;
    std::vector<std::function<void()>> continuations_;
};

// Runs `then` once `first` and then `second` have ended; a missing task counts as ended.
void whenBothFinished(const std::shared_ptr<MainTask>& first, const std::shared_ptr<MainTask>& second,
                      std::function<void()> then);

}  // namespace parlanto::app
