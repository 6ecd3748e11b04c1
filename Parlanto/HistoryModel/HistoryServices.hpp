#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Calendar.hpp"

namespace parlanto::app {

// What the history operations of the model need of the application besides the store: the main
// thread, its timers, a thread for blocking store calls, the clock and calendar, the clipboard,
// the save panel and the alert. Made by the application (or a test) and outliving the model;
// called on the main thread, except `inBackground`'s jobs, which run off it.
class HistoryServices {
public:
    virtual ~HistoryServices() = default;
    // Queues `job` on the main thread; never runs it inline.
    virtual void post(std::function<void()> job) = 0;
    // Runs `job` on the main thread once `seconds` have passed on a clock that keeps running
    // while the system sleeps.
    virtual void after(double seconds, std::function<void()> job) = 0;
    // Runs `job` off the main thread.
    virtual void inBackground(std::function<void()> job) = 0;
    // Seconds since 1970.
    virtual double now() = 0;
    // The user's current calendar.
    virtual platform::foundation::Calendar calendar() = 0;
    // Makes `text` the clipboard's only content in one replacing write; false when reading the
    // clipboard back does not give the text.
    virtual bool copyText(const std::string& text) = 0;
    // A modal save panel for JSON files proposing `name`; none when the user cancels.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const std::string& title,
                                                                    const std::string& name) = 0;
    // A modal warning alert; the index of the button chosen.
    virtual int alert(const std::string& message, const std::string& informative,
                      const std::vector<std::string>& buttons) = 0;
};

}  // namespace parlanto::app
