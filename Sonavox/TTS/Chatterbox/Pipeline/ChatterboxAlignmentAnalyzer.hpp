#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonavox {

// Follows which text token the language model attends to while it generates speech tokens, and
// acts on the stop token's logit before each draw: held back while the reading is far from the end
// of the text, forced once the reading has finished but the model lingers or repeats itself.
// One value per synthesis call.
struct ChatterboxAlignmentAnalyzer {
    std::int64_t textStart;
    std::int64_t textEnd;
    std::int64_t eosIndex;
    std::vector<std::vector<float>> alignment;
    std::int64_t currFramePos = 0;
    std::int64_t textPosition = 0;
    bool complete = false;
    std::optional<std::int64_t> completedAt;
    std::vector<std::int64_t> generatedTokens;

    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex)
        : textStart(textStart), textEnd(textEnd), eosIndex(eosIndex) {}

    // Takes this step's attention rows (the text columns of each), and suppresses (-32768) or
    // forces (every other logit -32768, the stop token +32768) the stop token.
    void step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows, std::optional<std::int64_t> nextToken);
};

}  // namespace sonavox
