/*
 * Derives frame counts, sample counts and punctuation ids from the Parakeet constants.
 */
#include "Sonavox/Shared/ASRConstants.hpp"

#include <cmath>

#include "platform/Foundation/Graphemes.hpp"

namespace sonavox::ASRConstants {

std::int64_t calculateEncoderFrames(std::int64_t samples) {
    // 1280 samples give 1 frame and 1281 give 2.
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(samples) / 1280.0));
}

std::int64_t minimumRequiredSamples(std::int64_t sampleRate) {
    // 16000 Hz gives 4800 samples.
    return static_cast<std::int64_t>(static_cast<double>(sampleRate) * minimumAudioDurationSeconds);
}

std::unordered_set<std::int64_t> punctuationTokenIds(const std::unordered_map<std::int64_t, std::string>& vocabulary) {
    std::unordered_set<std::int64_t> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view mark = piece;
        const auto first = platform::foundation::firstGraphemeCluster(mark);
        if (first == sentencePieceWordBoundary || first == " ") mark.remove_prefix(first.size());
        if (sentenceFinalPunctuation.contains(std::string(mark))) ids.insert(id);
    }
    return ids;
}

}  // namespace sonavox::ASRConstants
