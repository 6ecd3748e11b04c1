#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/Keychain/Keychain.hpp"

namespace platform::keychain {

// A keychain held in memory, for tests. `failure` makes every call fail with that status.
class MemoryKeychain : public Keychain {
public:
    OSStatus copyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) override;
    OSStatus update(const GenericPasswordQuery& query, const std::string& data) override;
    OSStatus add(const GenericPasswordQuery& query, const std::string& data) override;
    OSStatus deleteItem(const GenericPasswordQuery& query) override;

    void setFailure(OSStatus status);
    // The items as service and account to data.
    std::map<std::pair<std::string, std::string>, std::string> items() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    OSStatus failure_ = errSecSuccess;
};

}  // namespace platform::keychain
