#pragma once

#include <atomic>
#include <functional>

#include <QObject>

#include "platform/Pasteboard/Pasteboard.hpp"

class QClipboard;

namespace platform::pasteboard {

// The desktop's clipboard (the X11 CLIPBOARD selection) served by the application's Qt event
// loop. X11 has one item and no change count: the count kept here moves when this object clears
// the clipboard and whenever another client takes it over; writing several items merges them
// into one. Calls from other threads run on the Qt thread and wait for it, so that thread must
// keep its event loop running meanwhile. Create it on the Qt thread.
class QtPasteboard : public QObject, public Pasteboard {
public:
    QtPasteboard();

    std::int64_t changeCount() override;
    std::optional<std::vector<PasteboardItem>> pasteboardItems() override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<std::string> stringForType(const std::string& type) override;
    std::int64_t clearContents() override;
    bool writeObjects(const std::vector<PasteboardItem>& items) override;
    std::int64_t fetchCount() override;

private:
    class ServedData;

    template <typename Body>
    auto onQtThread(Body body) -> decltype(body());

    QClipboard* clipboard_;
    std::atomic<std::int64_t> changeCount_{0};
    // Set while this object changes the clipboard itself.
    bool changing_ = false;
    // This object cleared the clipboard last, and nobody has written to it since.
    bool cleared_ = false;
    // Reads of the content this object wrote, by other clients (X11 selection requests).
    std::atomic<std::int64_t> fetches_{0};
    // Set while this object reads the clipboard itself: its own reads are no fetches.
    bool reading_ = false;
};

}  // namespace platform::pasteboard
