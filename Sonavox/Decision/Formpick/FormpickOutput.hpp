#pragma once

#include <vector>

namespace sonavox {

// The classifier's outputs checked and reduced to the live options.
struct FormpickOutput {
    // Throws `FormpickError::invalidOutput` for lists that are not 32 values long, an option count
    // outside 2 to 32, nonfinite values, probabilities outside [0, 1], or probability mass on a
    // padded slot.
    FormpickOutput(const std::vector<float>& logits, const std::vector<float>& rawProbabilities, int optionCount);

    int selectedIndex = 0;
    std::vector<float> logits;
    // Softmax over the live logits, computed here.
    std::vector<float> probabilities;
    // The model's own probabilities of the live options.
    std::vector<float> rawProbabilities;
};

}  // namespace sonavox
