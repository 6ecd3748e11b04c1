#include "platform/Pasteboard/MemoryPasteboard.hpp"

#include <utility>

namespace platform::pasteboard {

class MemoryPasteboard::Follower : public OwnerChanges {
public:
    Follower(MemoryPasteboard& board, std::size_t from) : board_(board), next_(from) {}

    std::optional<OwnerChange> next(std::stop_token stop) override {
        for (;;) {
            if (stop.stop_requested()) return std::nullopt;
            std::function<bool()> step;
            {
                std::lock_guard lock(board_.mutex_);
                if (next_ < board_.changes_.size()) return board_.changes_[next_++];
                step = board_.nextStep_;
            }
            if (!step || !step()) return std::nullopt;
        }
    }
    std::uint64_t clientOf(std::uint64_t window) const override { return window; }
    std::optional<std::string> primaryText() override {
        std::lock_guard lock(board_.mutex_);
        return board_.primary_;
    }

private:
    MemoryPasteboard& board_;
    std::size_t next_;
};

std::unique_ptr<OwnerChanges> MemoryPasteboard::followOwners() {
    std::lock_guard lock(mutex_);
    return std::make_unique<Follower>(*this, changes_.size());
}

void MemoryPasteboard::runPendingAction() {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        action = std::exchange(pendingAction_, nullptr);
    }
    if (action) action();
}

std::int64_t MemoryPasteboard::changeCount() {
    runPendingAction();
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::optional<BoundedItems> MemoryPasteboard::pasteboardItems(std::size_t byteLimit) {
    runPendingAction();
    std::lock_guard lock(mutex_);
    if (!itemsReadable_) return std::nullopt;
    BoundedItems read;
    std::size_t total = 0;
    for (const auto& item : items_) {
        auto& copy = read.items.emplace_back();
        for (const auto& type : item.types()) {
            auto data = item.dataForType(type);
            if (!data) {
                copy.declareUnreadable(type);
                continue;
            }
            if (data->size() > byteLimit - total) {
                read.exceedsLimit = true;
                return read;
            }
            total += data->size();
            copy.setData(std::move(*data), type);
        }
    }
    return read;
}

std::optional<std::vector<std::string>> MemoryPasteboard::types() {
    runPendingAction();
    std::lock_guard lock(mutex_);
    if (!typesReadable_) return std::nullopt;
    std::vector<std::string> types;
    for (const auto& item : items_) {
        for (auto& type : item.types()) types.push_back(std::move(type));
    }
    return types;
}

std::optional<std::string> MemoryPasteboard::stringForType(const std::string& type) {
    runPendingAction();
    std::lock_guard lock(mutex_);
    for (const auto& item : items_) {
        if (auto data = item.dataForType(type)) return data;
    }
    return std::nullopt;
}

std::optional<std::string> MemoryPasteboard::fetch(const std::string& type) {
    auto text = stringForType(type);
    std::lock_guard lock(mutex_);
    if (text) ++fetches_;
    return text;
}

std::int64_t MemoryPasteboard::fetchCount() {
    runPendingAction();
    std::lock_guard lock(mutex_);
    return fetches_;
}

Replacement MemoryPasteboard::replaceContents(const std::vector<PasteboardItem>& items) {
    runPendingAction();
    Replacement replaced{0, true};
    std::function<void(const std::vector<PasteboardItem>&)> watcher;
    {
        std::lock_guard lock(mutex_);
        items_.clear();
        fetches_ = 0;
        replaced.changeCount = ++changeCount_;
        changes_.push_back({OwnerChange::Selection::clipboard, ownClient, true});
        if (!items.empty()) {
            ++writes_;
            replaced.written = failingWrites_ == 0;
            if (!replaced.written) --failingWrites_;
            if (replaced.written || leaveBehindOnFailure_) items_ = items;
        }
        watcher = watcher_;
    }
    if (watcher) watcher(items);
    return replaced;
}

void MemoryPasteboard::takeOver(std::vector<PasteboardItem> items, std::uint64_t client) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    fetches_ = 0;
    ++changeCount_;
    changes_.push_back({OwnerChange::Selection::clipboard, client, false, client == focused_});
}

void MemoryPasteboard::select(std::string text, std::uint64_t client) {
    std::lock_guard lock(mutex_);
    primary_ = std::move(text);
    changes_.push_back({OwnerChange::Selection::primary, client, false, client == focused_});
}

void MemoryPasteboard::focus(std::uint64_t client) {
    std::lock_guard lock(mutex_);
    focused_ = client;
}

std::vector<PasteboardItem> MemoryPasteboard::contents() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void MemoryPasteboard::failWrites(int count, bool leaveBehind) {
    std::lock_guard lock(mutex_);
    failingWrites_ = count;
    leaveBehindOnFailure_ = leaveBehind;
}

void MemoryPasteboard::setItemsReadable(bool readable) {
    std::lock_guard lock(mutex_);
    itemsReadable_ = readable;
}

void MemoryPasteboard::setTypesReadable(bool readable) {
    std::lock_guard lock(mutex_);
    typesReadable_ = readable;
}

void MemoryPasteboard::onFollowersWaiting(std::function<bool()> step) {
    std::lock_guard lock(mutex_);
    nextStep_ = std::move(step);
}

void MemoryPasteboard::onNextAccess(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    pendingAction_ = std::move(action);
}

void MemoryPasteboard::onReplaced(std::function<void(const std::vector<PasteboardItem>&)> watcher) {
    std::lock_guard lock(mutex_);
    watcher_ = std::move(watcher);
}

int MemoryPasteboard::writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace platform::pasteboard
