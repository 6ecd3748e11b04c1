#pragma once

#include <cstdint>
#include <stdexcept>

namespace sonavox {

// A chunk of predictions that does not fit the timeline's speaker count.
class DiarizerTimelineError : public std::runtime_error {
public:
    enum class Kind { misalignedFinalizedPredictions, misalignedTentativePredictions };

    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count, std::int64_t numSpeakers) {
        return {Kind::misalignedFinalizedPredictions, count, numSpeakers};
    }
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count, std::int64_t numSpeakers) {
        return {Kind::misalignedTentativePredictions, count, numSpeakers};
    }

    Kind kind() const { return kind_; }
    std::int64_t count() const { return count_; }              // the array's length
    std::int64_t numSpeakers() const { return numSpeakers_; }  // the count it is no multiple of

private:
    DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers);

    Kind kind_;
    std::int64_t count_;
    std::int64_t numSpeakers_;
};

}  // namespace sonavox
