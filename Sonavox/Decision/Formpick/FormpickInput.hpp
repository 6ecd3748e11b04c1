#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sonavox {

// One question encoded for the classifier: UTF-8 bytes as ids (byte + 1, 0 for an empty position),
// cut to the model's fixed sizes.
struct FormpickInput {
    // Throws `FormpickError` for an empty context, fewer than 2 or more than 32 options, or an
    // empty option.
    FormpickInput(const std::string& context, const std::vector<std::string>& options);

    std::array<std::int32_t, 224> contextIds{};
    // Option i in elements i × 96 to i × 96 + 95.
    std::array<std::int32_t, 32 * 96> optionIds{};
    std::array<std::int32_t, 32> optionMask{};
    bool contextWasTruncated = false;
    // Ascending.
    std::vector<int> truncatedOptionIndices;
};

}  // namespace sonavox
