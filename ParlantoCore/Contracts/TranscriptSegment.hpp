#pragma once

#include <string>
#include <vector>

#include "ParlantoCore/Contracts/TranscriptWord.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::core {

// The result of recognising one window or one whole session.
struct TranscriptSegment {
    platform::foundation::UUID sessionID;
    // The job number within the session, as passed to the recogniser.
    int index = 0;
    std::string text;
    // The words with session times, in order.
    std::vector<TranscriptWord> words;

    bool operator==(const TranscriptSegment&) const = default;
};

}  // namespace parlanto::core
