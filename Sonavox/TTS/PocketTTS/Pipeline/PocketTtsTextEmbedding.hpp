#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsBundle.hpp"

namespace sonavox::PocketTtsSynthesizer {

// One 1024-value row of the pack's text embedding table per token id; an id outside the table is
// clamped to its nearest row with a warning. An empty table fails with `processingFailed`.
std::vector<std::vector<float>> embedTokens(const std::vector<int>& tokenIds, const PocketTtsConstantsBundle& constants);

// The frame budget of a chunk: (words + 2) x 12.5, truncated; words are split at U+0020 only.
std::int64_t estimateMaxFrames(std::string_view text);

}  // namespace sonavox::PocketTtsSynthesizer
