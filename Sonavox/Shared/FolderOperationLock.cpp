/*
 * Grants a folder to one thread at a time through a process-wide table from path to owner and
 * nesting depth. The constructor waits until the folder has no entry or its own thread's, then
 * raises the depth. The destructor lowers it, and at zero erases the entry and wakes the waiters.
 */
#include "Sonavox/Shared/FolderOperationLock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/Concurrency/CancellationError.hpp"

namespace sonavox {
namespace {

struct Holder {
    std::thread::id owner;
    int depth = 0;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable_any released;
    // Only folders that are held have an entry.
    std::unordered_map<std::string, Holder> holders;
};

Registry& registry() {
    static Registry shared;
    return shared;
}

std::string keyOf(const std::filesystem::path& folder) {
    return std::filesystem::absolute(folder).lexically_normal().string();
}

}  // namespace

FolderOperationLock::FolderOperationLock(const std::filesystem::path& folder, std::stop_token stop)
    : key_(keyOf(folder)) {
    auto& shared = registry();
    std::unique_lock lock(shared.mutex);
    const auto self = std::this_thread::get_id();
    // A stop request ends the wait with the predicate's current result, so a free folder is still
    // taken even if stop was already requested.
    const bool free = shared.released.wait(lock, stop, [&] {
        const auto found = shared.holders.find(key_);
        return found == shared.holders.end() || found->second.owner == self;
    });
    if (!free) throw platform::concurrency::CancellationError();
    auto& holder = shared.holders[key_];
    holder.owner = self;
    ++holder.depth;
}

FolderOperationLock::~FolderOperationLock() {
    auto& shared = registry();
    {
        std::lock_guard lock(shared.mutex);
        const auto found = shared.holders.find(key_);
        if (--found->second.depth > 0) return;
        shared.holders.erase(found);
    }
    // One condition serves all folders, so waking a single waiter could pick one whose folder is
    // still held.
    shared.released.notify_all();
}

}  // namespace sonavox
