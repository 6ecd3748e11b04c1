/*
 * Keeps password items in a map keyed by the pair of service and account. One mutex guards both
 * the map and the forced failure status. The four item calls check that status first, so a forced
 * failure leaves the items as they were.
 */
#include "platform/Keychain/MemoryKeychain.hpp"

namespace platform::keychain {

OSStatus MemoryKeychain::copyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) {
    std::lock_guard lock(mutex_);
    if (failure_ != errSecSuccess) return failure_;
    const auto found = items_.find({query.service, query.account});
    if (found == items_.end()) return errSecItemNotFound;
    // Written only on a hit; with another status the caller's value stays as it was.
    data = found->second;
    return errSecSuccess;
}

OSStatus MemoryKeychain::update(const GenericPasswordQuery& query, const std::string& data) {
    std::lock_guard lock(mutex_);
    if (failure_ != errSecSuccess) return failure_;
    const auto found = items_.find({query.service, query.account});
    if (found == items_.end()) return errSecItemNotFound;
    found->second = data;
    return errSecSuccess;
}

OSStatus MemoryKeychain::add(const GenericPasswordQuery& query, const std::string& data) {
    std::lock_guard lock(mutex_);
    if (failure_ != errSecSuccess) return failure_;
    // try_emplace leaves an existing entry alone, so a second add for the same pair keeps the
    // first data.
    return items_.try_emplace({query.service, query.account}, data).second ? errSecSuccess : errSecDuplicateItem;
}

OSStatus MemoryKeychain::deleteItem(const GenericPasswordQuery& query) {
    std::lock_guard lock(mutex_);
    if (failure_ != errSecSuccess) return failure_;
    return items_.erase({query.service, query.account}) == 1 ? errSecSuccess : errSecItemNotFound;
}

// errSecSuccess ends the forced failures; the items are still there.
void MemoryKeychain::setFailure(OSStatus status) {
    std::lock_guard lock(mutex_);
    failure_ = status;
}

std::map<std::pair<std::string, std::string>, std::string> MemoryKeychain::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

}  // namespace platform::keychain
