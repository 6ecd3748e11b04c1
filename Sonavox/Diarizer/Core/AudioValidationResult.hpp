#pragma once

#include <string>
#include <vector>

namespace sonavox {

// The outcome of checking audio before diarizing it.
struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;  // one readable line per problem found

    bool operator==(const AudioValidationResult&) const = default;
};

}  // namespace sonavox
