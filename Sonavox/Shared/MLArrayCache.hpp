#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// Recycles aligned arrays by shape and data type, so per-chunk inference allocates nothing.
// Arrays come back as their last user left them.
class MLArrayCache {
public:
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;

    struct CacheKey {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType dataType;
        auto operator<=>(const CacheKey&) const = default;
    };

    explicit MLArrayCache(int maxCacheSize);

    std::shared_ptr<MLMultiArray> getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType);
    void returnArray(std::shared_ptr<MLMultiArray> array);
    void prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes);
    void clear();

    std::size_t cachedArrayCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const;

private:
    mutable std::mutex mutex_;
    std::map<CacheKey, std::vector<std::shared_ptr<MLMultiArray>>> cache_;
    int maxCacheSize_;
};

// The process's one cache, holding up to 100 arrays.
MLArrayCache& sharedMLArrayCache();

}  // namespace sonavox
