#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreML/MLMultiArrayDataType.hpp"

namespace platform::coreml {
class MLFeatureProvider;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

// The left-context caches of cache-aware streaming encoders: a float32 channel cache, a float32
// time cache and an int32 cache length, created zero-filled when a stream starts or resets and
// taken from each encoder prediction for the next chunk.
struct EncoderCacheManager {
    struct CacheConfig {
        std::vector<std::int64_t> channelShape;
        std::vector<std::int64_t> timeShape;
        std::vector<std::int64_t> lenShape;
    };

    struct Caches {
        std::shared_ptr<platform::coreml::MLMultiArray> channel;
        std::shared_ptr<platform::coreml::MLMultiArray> time;
        std::shared_ptr<platform::coreml::MLMultiArray> len;
    };

    EncoderCacheManager() = delete;

    // Every element 0. An impossible shape (a negative dimension, a count beyond memory) throws
    // the compiled-model layer's error.
    static std::shared_ptr<platform::coreml::MLMultiArray> createZeroArray(const std::vector<std::int64_t>& shape,
                                                                           platform::coreml::MLMultiArrayDataType dataType);
    // The three caches, all made or none: a failing allocation throws and hands nothing back.
    static Caches createInitialCaches(const CacheConfig& config);
    // The arrays under the three names; each is null when the output has no array of that name.
    static Caches extractCachesFromOutput(const platform::coreml::MLFeatureProvider& output,
                                          const std::string& channelKey, const std::string& timeKey,
                                          const std::string& lenKey);
};

}  // namespace sonavox
