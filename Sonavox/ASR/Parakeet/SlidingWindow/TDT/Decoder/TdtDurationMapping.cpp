/*
 * Turns a duration bin index into encoder frames by table lookup: with bins {0, 2, 4}, index 2
 * gives 4, while 3 or -1 throws instead of reading outside the table.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"

#include <string>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"

namespace sonavox::TdtDurationMapping {

std::int64_t mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins) {
    if (binIndex < 0 || binIndex >= static_cast<std::int64_t>(durationBins.size())) {
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(binIndex));
    }
    return durationBins[static_cast<std::size_t>(binIndex)];
}

}  // namespace sonavox::TdtDurationMapping
