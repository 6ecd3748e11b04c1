#pragma once

#include <optional>
#include <string>

namespace parlanto::core {

// One importable entry of Wispr Flow's dictionary.
struct WisprRow {
    // "wispr:" followed by Wispr Flow's identifier as stored.
    std::string id;
    std::string phrase;
    std::optional<std::string> replacement;

    bool operator==(const WisprRow&) const = default;
};

}  // namespace parlanto::core
