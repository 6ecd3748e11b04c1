#pragma once

#include <QObject>

#include "Parlanto/HistoryModel/HistoryServices.hpp"

namespace parlanto::app {

// The history's services on Qt: the event loop of the thread that made it, Qt's thread pool, the
// desktop clipboard, the file dialog and a message box.
class QtHistoryServices : public HistoryServices {
public:
    QtHistoryServices();

    void post(std::function<void()> job) override;
    void after(double seconds, std::function<void()> job) override;
    void inBackground(std::function<void()> job) override;
    double now() override;
    platform::foundation::Calendar calendar() override;
    bool copyText(const std::string& text) override;
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string& title, const std::string& name) override;
    int alert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override;

private:
    // Jobs posted from any thread run on this object's thread.
    QObject mainThread_;
};

}  // namespace parlanto::app
