/*
 * Turns the model's fixed-size output lists into values for the live options alone. Every check
 * runs before any field is filled, so a bad list throws without yielding an object. Softmax is
 * then computed from the logits, and the selected index comes from that result, while the model's
 * own probabilities are only checked and copied.
 */
#include "Sonavox/Decision/Formpick/FormpickOutput.hpp"

#include <algorithm>
#include <cmath>

#include "Sonavox/Decision/Formpick/FormpickError.hpp"
#include "Sonavox/Decision/Formpick/FormpickManager.hpp"

namespace sonavox {

FormpickOutput::FormpickOutput(const std::vector<float>& allLogits, const std::vector<float>& allProbabilities,
                               int optionCount) {
    constexpr auto slots = static_cast<std::size_t>(FormpickManager::maximumOptions);
    // Comes first because the later `begin() + optionCount` needs a count within the list.
    if (optionCount < 2 || optionCount > FormpickManager::maximumOptions || allLogits.size() != slots ||
        allProbabilities.size() != slots) {
        throw FormpickError::invalidOutput("Unexpected output size");
    }
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!std::ranges::all_of(allLogits, finite) || !std::ranges::all_of(allProbabilities, finite)) {
        throw FormpickError::invalidOutput("Model outputs contain a nonfinite value");
    }
    if (!std::ranges::all_of(allProbabilities, [](float p) { return p >= 0 && p <= 1; })) {
        throw FormpickError::invalidOutput("Probabilities must be between zero and one");
    }
    // Padding must be exactly zero; there is no tolerance.
    if (!std::all_of(allProbabilities.begin() + optionCount, allProbabilities.end(), [](float p) { return p == 0; })) {
        throw FormpickError::invalidOutput("Padded options received probability mass");
    }

    logits.assign(allLogits.begin(), allLogits.begin() + optionCount);
    rawProbabilities.assign(allProbabilities.begin(), allProbabilities.begin() + optionCount);
    // Subtracting the maximum makes the largest exponential exactly 1, so nothing overflows and
    // the sum is at least 1. Logits 2, 1, 0 give 1, 0.368, 0.135 and probabilities of about 0.665,
    // 0.245, 0.090.
    const double maximum = *std::ranges::max_element(logits);
    std::vector<double> exponentials(logits.size());
    double sum = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        exponentials[i] = std::exp(static_cast<double>(logits[i]) - maximum);
        sum += exponentials[i];
    }
    probabilities.reserve(logits.size());
    for (const double e : exponentials) probabilities.push_back(static_cast<float>(e / sum));
    // The first of equal largest probabilities.
    selectedIndex = static_cast<int>(std::ranges::max_element(probabilities) - probabilities.begin());
}

}  // namespace sonavox
