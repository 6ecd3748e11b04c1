#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonavox {

// Settings read from the process environment. Values are taken whole and untrimmed.
// The variable's value as it is set, empty included; none when it is unset.
std::optional<std::string> environmentValue(const std::string& name);
// A decimal integer with an optional sign.
std::optional<std::int64_t> envInt(const std::string& name);
// A C-locale float with no leading blank and nothing left over.
std::optional<float> envFloat(const std::string& name);

}  // namespace sonavox
