#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sonavox {

// The output names of one conditioning or flow-LM model, one entry per transformer layer in order.
struct PocketTtsLayerKeys {
    std::vector<std::string> cacheKeys;
    // Present exactly for models with separate key and value caches.
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    friend bool operator==(const PocketTtsLayerKeys&, const PocketTtsLayerKeys&) = default;
};

}  // namespace sonavox
