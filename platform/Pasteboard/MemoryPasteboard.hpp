#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/Pasteboard/Pasteboard.hpp"

namespace platform::pasteboard {

// A clipboard in memory for tests, with the misbehaviours of real ones on request.
class MemoryPasteboard : public Pasteboard {
public:
    std::int64_t changeCount() override;
    std::optional<BoundedItems> pasteboardItems(std::size_t byteLimit) override;
    std::optional<std::vector<std::string>> types() override;
    std::optional<std::string> stringForType(const std::string& type) override;
    Replacement replaceContents(const std::vector<PasteboardItem>& items) override;
    std::int64_t fetchCount() override;
    // Reports every takeover of this board's from its call on; where none is left to report, runs the
    // desktop's next step (see `onFollowersWaiting`), and ends once there is none. A client is the
    // number of its window, and this process is `ownClient`.
    std::unique_ptr<OwnerChanges> followOwners() override;

    static constexpr std::uint64_t ownClient = 1;
    // The client that takes the clipboard over unless told otherwise.
    static constexpr std::uint64_t otherClient = 2;

    // Another application takes the clipboard with `items`.
    void takeOver(std::vector<PasteboardItem> items, std::uint64_t client = otherClient);
    // Another application takes the primary selection with `text`, as selecting it there does.
    void select(std::string text, std::uint64_t client);
    // The person works in the application of `client` from now on.
    void focus(std::uint64_t client);
    // Another application reads the text of `type`, as a paste does; counted by `fetchCount`.
    std::optional<std::string> fetch(const std::string& type);
    // The items as they stand, read without side effects.
    std::vector<PasteboardItem> contents() const;
    // The next `count` replacements with items fail, leaving the clipboard empty; `leaveBehind` decides
    // whether a failed one still leaves its items on the board, as a writer that fails half-way may.
    void failWrites(int count, bool leaveBehind = false);
    // Whether the item list can be read; when not, only the types are offered.
    void setItemsReadable(bool readable);
    // Whether even the types can be read, as they cannot of an owner that does not answer.
    void setTypesReadable(bool readable);
    // Runs whenever a follower of the owners has nothing left to report, as the rest of the desktop
    // does its next step; returns whether there was one.
    void onFollowersWaiting(std::function<bool()> step);
    // Runs once before the next operation, for a writer that races this process.
    void onNextAccess(std::function<void()> action);
    // Runs after each replacement of this process's with its items, as another client that watches
    // who owns the clipboard does.
    void onReplaced(std::function<void(const std::vector<PasteboardItem>&)> watcher);
    int writeCount() const;

private:
    class Follower;

    void runPendingAction();

    mutable std::mutex mutex_;
    std::vector<PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
    int failingWrites_ = 0;
    bool leaveBehindOnFailure_ = false;
    bool itemsReadable_ = true;
    bool typesReadable_ = true;
    int writes_ = 0;
    std::int64_t fetches_ = 0;
    std::function<void()> pendingAction_;
    std::function<bool()> nextStep_;
    // Every takeover, as followers report it.
    std::vector<OwnerChange> changes_;
    std::optional<std::string> primary_;
    std::optional<std::uint64_t> focused_;
    std::function<void(const std::vector<PasteboardItem>&)> watcher_;
};

}  // namespace platform::pasteboard
