#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::PocketTtsSynthesizer {

// The flow language model's attention keys and values, kept outside the models: every call takes
// the state as inputs and hands back its replacement. One entry per layer, layer 0 first. Copies
// share the arrays; `cloneKVCacheState` makes independent ones.
struct KVCacheState {
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    // Combined layout: [2, 1, 512, 16, 64], keys then values. Split layout: the keys, [1, 512, 16, 64].
    std::vector<Array> caches;
    // Split layout only: the values, [1, 512, 16, 64].
    std::optional<std::vector<Array>> vCaches;
    // [1]: the positions already written.
    std::vector<Array> positions;
};

}  // namespace sonavox::PocketTtsSynthesizer
