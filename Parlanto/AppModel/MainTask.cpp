/*
 * Lets other work wait for a task's end: continuations run in the order they were added, and two
 * tasks can be chained so that a step follows both, whichever ends first.
 */
#include "Parlanto/AppModel/MainTask.hpp"

namespace parlanto::app {

void MainTask::whenFinished(std::function<void()> continuation) {
    if (finished_) {
        continuation();
        return;
    }
    continuations_.push_back(std::move(continuation));
}

void MainTask::finish() {
    if (finished_) return;
    // Set before the continuations run, so one added from inside another runs at once.
    finished_ = true;
    // A continuation may add another or drop the last handle to this task.
    auto continuations = std::move(continuations_);
    for (auto& continuation : continuations) continuation();
}

void whenBothFinished(const std::shared_ptr<MainTask>& first, const std::shared_ptr<MainTask>& second,
                      std::function<void()> then) {
    auto afterFirst = [second, then = std::move(then)] {
        if (second) {
            second->whenFinished(then);
        } else {
            then();
        }
    };
    if (first) {
        first->whenFinished(afterFirst);
    } else {
        afterFirst();
    }
}

}  // namespace parlanto::app
