#pragma once

#include <list>
#include <memory>

#include "Parlanto/AppModel/FilePanels.hpp"
#include "Parlanto/AppModel/MainLoop.hpp"
#include "Parlanto/AppModel/RecoveryClipboard.hpp"
#include "Parlanto/HistoryModel/HistoryServices.hpp"
#include "Parlanto/Shell/SerialThread.hpp"

namespace parlanto::app {

// The history's application services on the model's main loop, the general clipboard and the
// file panels. The store calls run on a thread of their own: the loop's pool may be held for many
// seconds by a dictation's processing or a model's warm-up, and a list read behind that work would
// leave the history showing less than is stored.
class AppHistoryServices : public HistoryServices {
public:
    AppHistoryServices(MainLoop& loop, RecoveryClipboard& clipboard, FilePanels& panels)
        : loop_(loop), clipboard_(clipboard), panels_(panels) {}

    void post(std::function<void()> job) override { loop_.post(std::move(job)); }
    void after(double seconds, std::function<void()> job) override;
    void inBackground(std::function<void()> job) override { storeThread_.run(std::move(job)); }
    double now() override;
    platform::foundation::Calendar calendar() override { return platform::foundation::Calendar::current(); }
    bool copyText(const std::string& text) override;
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string& title, const std::string& name) override;
    int alert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override;

private:
    MainLoop& loop_;
    RecoveryClipboard& clipboard_;
    FilePanels& panels_;
    // Timers until they have fired.
    std::list<std::shared_ptr<MainTimer>> timers_;
    // Last: the store calls still queued end before the rest goes.
    SerialThread storeThread_;
};

}  // namespace parlanto::app
