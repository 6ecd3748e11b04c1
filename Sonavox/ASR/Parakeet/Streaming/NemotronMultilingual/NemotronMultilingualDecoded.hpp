#pragma once

#include <optional>
#include <string>

namespace sonavox {

// A decoded multilingual transcript and the language of its first language tag, if any.
struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

}  // namespace sonavox
