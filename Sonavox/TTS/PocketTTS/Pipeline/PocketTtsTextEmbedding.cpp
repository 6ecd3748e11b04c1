/*
 * Looks up the embedding rows for a chunk's tokens and sets a frame budget from its word count.
 * The two functions are independent and share no state.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsTextEmbedding.hpp"

#include <algorithm>
#include <string>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace sonavox::PocketTtsSynthesizer {

std::vector<std::vector<float>> embedTokens(const std::vector<int>& tokenIds, const PocketTtsConstantsBundle& constants) {
    constexpr auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
    // Comes before the table check, so no tokens means no rows even with an empty table.
    if (tokenIds.empty()) return {};
    // Counts whole rows only: at a width of 1024, 2,500 values make 2 rows and the rest is
    // ignored.
    const auto vocab = static_cast<std::int64_t>(constants.textEmbedTable.size() / width);
    if (vocab == 0) throw PocketTTSError::processingFailed("PocketTTS text embedding table is empty");
    std::vector<std::vector<float>> rows;
    rows.reserve(tokenIds.size());
    for (const auto id : tokenIds) {
        auto row = static_cast<std::int64_t>(id);
        if (row < 0 || row >= vocab) {
            logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(vocab) + "), clamping");
            row = std::clamp<std::int64_t>(row, 0, vocab - 1);
        }
        const auto start = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width);
        rows.emplace_back(start, start + static_cast<std::ptrdiff_t>(width));
    }
    return rows;
}

// Allows a full second per word where estimateRequiredCacheFrames assumes half: 10 words give 150
// frames here and 88 there.
std::int64_t estimateMaxFrames(std::string_view text) {
    std::int64_t words = 0;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start) ++words;
        start = end + 1;
    }
    return static_cast<std::int64_t>((static_cast<double>(words) + 2.0) * 12.5);
}

}  // namespace sonavox::PocketTtsSynthesizer
