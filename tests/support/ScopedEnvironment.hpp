#pragma once

#include <map>
#include <optional>
#include <string>

namespace testsupport {

// Sets and unsets environment variables for the life of the object, then restores them.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ScopedEnvironment& set(const std::string& name, const std::string& value);
    ScopedEnvironment& unset(const std::string& name);
    // Sets the variable to `value`, or unsets it when there is none.
    ScopedEnvironment& assign(const std::string& name, const std::optional<std::string>& value);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> original_;
};

}  // namespace testsupport
