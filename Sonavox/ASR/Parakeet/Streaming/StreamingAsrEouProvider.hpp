#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// A capability that a streaming engine may offer beside `StreamingAsrManager`; a client holding
// the engine as that interface tests for it at run time.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // Times in milliseconds of the ends of utterance confirmed since the last reset or finish.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace sonavox
