#pragma once

#include <cstdint>
#include <vector>

namespace sonavox {

// The flow language model's key/value cache after a built-in voice's prompt, one entry per layer.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        // Layout [2, 1, S, 16, 64]: S positions of 1024 key values, then as many value values;
        // position p, head h, component d of the keys at p * 1024 + h * 64 + d.
        std::vector<float> cache;
        // The layer's position counter.
        std::int64_t offset = 0;

        friend bool operator==(const LayerCache&, const LayerCache&) = default;
    };

    std::vector<LayerCache> layers;
    // S: the positions of every layer's cache.
    std::int64_t cacheSeqLen = 0;

    friend bool operator==(const PocketTtsVoiceCacheSnapshot&, const PocketTtsVoiceCacheSnapshot&) = default;
};

}  // namespace sonavox
