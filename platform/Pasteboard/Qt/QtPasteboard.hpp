#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QObject>

#include "platform/Pasteboard/Pasteboard.hpp"
#include "platform/Pasteboard/Qt/X11SelectionReader.hpp"

class QClipboard;
class QMimeData;
namespace QNativeInterface {
struct QX11Application;
}

namespace platform::pasteboard {

// The desktop's clipboard (the X11 CLIPBOARD selection) served by the application's Qt event
// loop. X11 has one item and no change count: the count kept here moves when this object replaces
// the clipboard's content and whenever another client takes it over; writing several items merges them
// into one. Calls from other threads run on the Qt thread and wait for it, so that thread must
// keep its event loop running meanwhile; only another client's content is read by the calling
// thread itself, over a connection of its own, waiting for each of the owner's answers a few seconds
// (on the Qt thread that long for all of them), and ending on the thread's ReadStop. A string of
// another client's is read alone, in one format, and only up to 64 MiB. An owner that does not
// answer leaves the clipboard unreadable, never empty, and is not waited for again on the Qt thread
// while it holds the clipboard; the Qt thread's own bookkeeping never asks another client anything.
// Create it on the Qt thread.
class QtPasteboard : public QObject, public Pasteboard {
public:
    QtPasteboard();

    std::int64_t changeCount() override;
    std::optional<BoundedItems> pasteboardItems(std::size_t byteLimit) override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<std::string> stringForType(const std::string& type) override;
    Replacement replaceContents(const std::vector<PasteboardItem>& items) override;
    std::int64_t fetchCount() override;
    // With X11 only.
    std::unique_ptr<OwnerChanges> followOwners() override;

private:
    class ServedData;

    template <typename Body>
    auto onQtThread(Body body) -> decltype(body());
    // `own` on the Qt thread while Qt serves the clipboard (this process's content, or any off
    // X11); otherwise `foreign` with a reader of the calling thread, or with none for content that
    // cannot be read (the display cannot be reached, or the owner is known to be silent).
    template <typename Own, typename Foreign>
    auto read(Own own, Foreign foreign) -> decltype(own());
    // On the Qt thread: whether any client owns the clipboard, asked of the X server, not the owner.
    bool hasOwner() const;
    // On the Qt thread, with X11: the window that owns the clipboard, asked of the X server; 0 for none.
    std::uint32_t selectionOwner() const;
    // On the Qt thread, with X11: whether a window of Qt's own owns the clipboard, asked of the X
    // server. Qt's own answer goes by what it asked for, which the server may have refused.
    bool ownedByQt() const;
    // On the Qt thread: hands `data` to Qt's clipboard; none empties it. Qt takes the clipboard at
    // the time of the last event it has seen, and the server refuses a take older than the
    // clipboard's last change: another client's copy since then would keep the clipboard. So Qt's
    // time is brought up to the server's first.
    void setClipboard(QMimeData* data);

    QClipboard* clipboard_;
    // Qt's connection to the X server; none on other platforms.
    QNativeInterface::QX11Application* x11_;
    std::uint32_t clipboardAtom_ = 0;
    std::atomic<std::int64_t> changeCount_{0};
    // The window of the last owner a read found silent; none (0) once a read got an answer. An
    // owner, not a change count: Qt may count one takeover twice, as the server tells it and as it
    // reaches the event loop, while the same silent owner holds the clipboard.
    std::atomic<std::uint32_t> silentOwner_{0};
    // Set while this object changes the clipboard itself.
    bool changing_ = false;
    // This object emptied the clipboard last, and nobody has written to it since.
    bool cleared_ = false;

    // This object's content is on the clipboard: set by its writes, cleared as soon as the Qt thread
    // learns that another client took over.
    std::atomic<bool> owned_{false};
    // Shared with the content this object served, which the clipboard may keep after this object is gone.
    struct Reads {
        // Reads of the content this object wrote, by other clients (X11 selection requests).
        std::atomic<std::int64_t> fetches{0};
        // Set while this object reads the clipboard itself: its own reads are no fetches.
        bool reading = false;
    };
    std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
};

}  // namespace platform::pasteboard
