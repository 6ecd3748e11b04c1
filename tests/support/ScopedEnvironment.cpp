/*
 * Each change first stores the value a variable had before this object touched it, and the
 * destructor puts those values back. The setters return the object, so calls can be chained.
 */
#include "tests/support/ScopedEnvironment.hpp"

#include <cstdlib>

namespace testsupport {

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : original_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            // An empty optional records that the variable was absent, which differs from being set
            // to an empty string.
            unsetenv(name.c_str());
        }
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    // Only the first change counts: after two sets of one name, the map still holds the value from
    // before both.
    if (original_.count(name)) return;
    const char* value = std::getenv(name.c_str());
    original_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

ScopedEnvironment& ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnvironment& ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
    return *this;
}

ScopedEnvironment& ScopedEnvironment::assign(const std::string& name, const std::optional<std::string>& value) {
    return value ? set(name, *value) : unset(name);
}

}  // namespace testsupport
