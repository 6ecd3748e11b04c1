#pragma once

#include <QThreadPool>

#include "Parlanto/AppModel/MainLoop.hpp"

namespace parlanto::app {

// The model's main loop on Qt's event loop: posted jobs are queued events of the application
// object, timers are QTimers, background work runs on a pool of its own that is drained before
// the loop goes, with the main thread's events still handled. Create it on the main thread.
class QtMainLoop : public MainLoop {
public:
    ~QtMainLoop() override;

    void post(std::function<void()> job) override;
    bool isMainThread() const override;
    std::shared_ptr<MainTimer> schedule(double seconds, bool repeats, std::function<void()> job) override;
    void runInBackground(std::function<void()> job) override;
    // Returns when the background work has ended; meanwhile the main thread's events are handled,
    // since that work may wait on this thread (the clipboard is served here).
    void waitForBackground();

private:
    QThreadPool pool_;
};

}  // namespace parlanto::app
