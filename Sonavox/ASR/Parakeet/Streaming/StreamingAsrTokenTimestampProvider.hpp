#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// A capability that a streaming engine may offer beside `StreamingAsrManager`; a client holding
// the engine as that interface tests for it at run time.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Start times in milliseconds of the tokens emitted since the last reset or finish, in emission order.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

}  // namespace sonavox
