#include "platform/Pasteboard/MemoryPasteboard.hpp"

#include <utility>

namespace platform::pasteboard {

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

void MemoryPasteboard::takeOver(std::vector<PasteboardItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    fetches_ = 0;
    ++changeCount_;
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
