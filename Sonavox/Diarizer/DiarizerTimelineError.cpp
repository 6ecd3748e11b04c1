/*
 * Builds the exception for a prediction array whose length is no multiple of the speaker count.
 */
#include "Sonavox/Diarizer/DiarizerTimelineError.hpp"

#include <string>

namespace sonavox {
namespace {

std::string describe(DiarizerTimelineError::Kind kind, std::int64_t count, std::int64_t numSpeakers) {
    const char* which =
        kind == DiarizerTimelineError::Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) +
           ") isn't a multiple of the speaker count (" + std::to_string(numSpeakers) + ").";
}

}  // namespace

// The base class is initialized before the fields, so the message is built from the parameters; 7
// finalized values for 4 speakers read "(7) isn't a multiple of the speaker count (4)".
DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t numSpeakers)
    : std::runtime_error(describe(kind, count, numSpeakers)), kind_(kind), count_(count), numSpeakers_(numSpeakers) {}

}  // namespace sonavox
