/*
 * Tracks how far the reading has got through the text and edits the logits to hold back or force
 * the stop token. Each step appends its attention rows to the history, moves the position by the
 * newest row's peak and, once the end is reached, sums later rows to detect lingering or going
 * back. The state carries over between steps, so they must run in generation order.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>

namespace sonavox {

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken) {
    const std::int64_t n = textEnd - textStart;
    for (const auto& row : alignRows) {
        std::vector<float> columns(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), 0.0f);
        const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(row.size()), textEnd);
        for (std::int64_t c = textStart; c < end; ++c) columns[static_cast<std::size_t>(c - textStart)] = row[static_cast<std::size_t>(c)];
        // Columns past the current frame are cleared: at frame 0 only column 0 can hold weight,
        // and each call opens one more.
        for (std::int64_t c = currFramePos + 1; c < n; ++c) columns[static_cast<std::size_t>(c)] = 0.0f;
        alignment.push_back(std::move(columns));
    }

    std::int64_t f = 0;
    if (!alignRows.empty()) {
        const auto& last = alignment.back();
        f = last.empty() ? 0 : std::max_element(last.begin(), last.end()) - last.begin();
    }
    // A peak too far from the last position is ignored as a jump: from position 10, only 7 to 16
    // are accepted.
    if (f - textPosition >= -3 && f - textPosition <= 6) textPosition = f;
    if (!complete) complete = textPosition >= n - 3;

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        // Counts the completing row itself, so the sums below start with the row after it.
        if (!completedAt) completedAt = static_cast<std::int64_t>(alignment.size());
        const std::int64_t tailColumns = std::min<std::int64_t>(n, 3);
        std::vector<float> tail(static_cast<std::size_t>(tailColumns), 0.0f);
        float repetition = 0.0f;
        for (auto r = static_cast<std::size_t>(*completedAt); r < alignment.size(); ++r) {
            const auto& row = alignment[r];
            for (std::int64_t t = 0; t < tailColumns; ++t) tail[static_cast<std::size_t>(t)] += row[static_cast<std::size_t>(n - tailColumns + t)];
            // With n at 5 or less the range would be empty and its maximum could not be read.
            if (n > 5) repetition += std::max(0.0f, *std::max_element(row.begin(), row.begin() + (n - 5)));
        }
        longTail = !tail.empty() && *std::max_element(tail.begin(), tail.end()) >= 5.0f;
        alignmentRepetition = n > 5 && repetition > 5.0f;
    }

    if (nextToken) {
        generatedTokens.push_back(*nextToken);
        if (generatedTokens.size() > 8) generatedTokens.erase(generatedTokens.begin(), generatedTokens.end() - 8);
    }
    const bool tokenRepetition = generatedTokens.size() >= 3 && generatedTokens[generatedTokens.size() - 1] == generatedTokens[generatedTokens.size() - 2];

    const auto eos = static_cast<std::size_t>(eosIndex);
    // Tests this step's raw peak, not textPosition, so a rejected jump still decides here.
    if (n > 5 && f < n - 3 && eos < logits.size()) logits[eos] = -32768.0f;
    // Runs after the suppression, so forcing wins. Two equal tokens in a row force the stop even
    // before the text is complete, once three tokens are held.
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), -32768.0f);
        if (eos < logits.size()) logits[eos] = 32768.0f;
    }
    ++currFramePos;
}

}  // namespace sonavox
