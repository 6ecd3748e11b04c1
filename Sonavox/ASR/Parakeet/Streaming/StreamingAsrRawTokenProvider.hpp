#pragma once

#include <string>
#include <vector>

namespace sonavox {

// A capability that a streaming engine may offer beside `StreamingAsrManager`; a client holding
// the engine as that interface tests for it at run time.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The vocabulary pieces of the tokens emitted since the last reset or finish, in emission order.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

}  // namespace sonavox
