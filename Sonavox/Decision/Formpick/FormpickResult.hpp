#pragma once

#include <string>
#include <vector>

namespace sonavox {

// What one classification returns. The lists hold one value per option the caller gave.
struct FormpickResult {
    int selectedIndex = 0;
    // The chosen option as the caller gave it, however long.
    std::string selectedOption;
    // Softmax over the live options' logits, computed by the library.
    std::vector<float> probabilities;
    // The model's own probabilities.
    std::vector<float> rawProbabilities;
    std::vector<float> logits;
    // The context had more than 224 UTF-8 bytes.
    bool contextWasTruncated = false;
    // The options that had more than 96 UTF-8 bytes.
    std::vector<int> truncatedOptionIndices;

    bool operator==(const FormpickResult&) const = default;
};

}  // namespace sonavox
