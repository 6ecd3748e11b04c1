#pragma once

#include <cstdint>
#include <vector>

namespace sonavox::TdtDurationMapping {

// The encoder frames of the joint model's duration-bin index; throws
// `ASRError::processingFailed` for an index outside the bins.
std::int64_t mapDurationBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins);

}  // namespace sonavox::TdtDurationMapping
