/*
 * Carries the history's requests over to the main loop, the clipboard and the file panels, none of
 * which it owns.
 */
#include "Parlanto/Shell/AppHistoryServices.hpp"

#include <chrono>

#include "Parlanto/Shell/QtFilePanels.hpp"

namespace parlanto::app {

void AppHistoryServices::after(double seconds, std::function<void()> job) {
    // The empty entry goes in first so that the callback can capture its place; list iterators
    // stay valid while other timers come and go.
    auto slot = timers_.insert(timers_.end(), nullptr);
    *slot = loop_.schedule(seconds, false, [this, slot, job = std::move(job)] {
        // Taken out before the job runs: the timer lives until the job returns, and the job may
        // schedule another.
        const auto fired = std::move(*slot);
        timers_.erase(slot);
        job();
    });
}

double AppHistoryServices::now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool AppHistoryServices::copyText(const std::string& text) { return clipboard_.writePlainText(text); }

std::optional<std::filesystem::path> AppHistoryServices::chooseSaveLocation(const std::string&,
                                                                            const std::string& name) {
    return panels_.chooseSaveLocation(name);
}

int AppHistoryServices::alert(const std::string& message, const std::string& informative,
                              const std::vector<std::string>& buttons) {
    // The history asks before it throws its entries away: keeping them is the default.
    return runAlert(message, informative, buttons, true);
}

}  // namespace parlanto::app
