#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace parlanto::app {

// Turns SIGTERM, SIGINT and SIGHUP (logout, `kill`, Ctrl+C) into an orderly quit on the main
// thread, so that pending writes finish before the process ends. One instance at a time; the
// previous handlers come back when it goes.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> quit);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::function<void()> quit_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace parlanto::app
