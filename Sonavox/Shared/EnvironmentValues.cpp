/*
 * Reads process environment variables as text and, through the platform's parsers, as numbers; an
 * unset variable yields no value in either form.
 */
#include "Sonavox/Shared/EnvironmentValues.hpp"

#include <cstdlib>

#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // Building a string from a null pointer is undefined, so the unset case leaves first.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::int64_t> envInt(const std::string& name) {
    const auto value = environmentValue(name);
    return value ? platform::foundation::parseInteger(*value) : std::nullopt;
}

std::optional<float> envFloat(const std::string& name) {
    const auto value = environmentValue(name);
    return value ? platform::foundation::parseFloat(*value) : std::nullopt;
}

}  // namespace sonavox
