/*
 * Sizes and zero-fills the arrays of one stream's state, each at capacity frames times values per
 * frame, with every product checked before its array is allocated.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

std::size_t values(std::int64_t frames, std::int64_t width) {
    std::int64_t count = 0;
    // The builtin stores the product in count and reports 64-bit overflow, so a negative or
    // wrapped size stops here; zero frames give an empty array.
    platform::foundation::precondition(frames >= 0 && !__builtin_mul_overflow(frames, width, &count),
                                       "Nemotron 3 state size out of range");
    return static_cast<std::size_t>(count);
}

}  // namespace

Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(values(config.spkcacheLen, Nemotron3Config::preEncoderDims), 0.0f),
      spkcachePreds(values(config.spkcacheLen, Nemotron3Config::numSpeakers), 0.0f),
      fifo(values(config.fifoLen, Nemotron3Config::preEncoderDims), 0.0f),
      fifoPreds(values(config.fifoLen, Nemotron3Config::numSpeakers), 0.0f) {}

}  // namespace sonavox
