#pragma once

#include <map>
#include <mutex>
#include <span>
#include <string>

#include "Sonavox/Shared/ANEMemoryUtils.hpp"

namespace sonavox {

// A keyed pool of Neural Engine arrays for one component, with the diarizer's error type.
class ANEMemoryOptimizer {
public:
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;

    static constexpr std::size_t aneAlignment = ANEMemoryUtils::aneAlignment;
    static constexpr std::int64_t aneTileSize = ANEMemoryUtils::aneTileSize;

    std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const;

    // The pooled array under `key` when it has this shape and type, else a fresh zero-filled one
    // that replaces it. Pooled arrays are shared and never cleared between uses.
    std::shared_ptr<MLMultiArray> getPooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                  MLMultiArrayDataType dataType);
    std::shared_ptr<MLMultiArray> initializePooledBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                         MLMultiArrayDataType dataType);
    void clearBufferPool();

    // Writes `values` to the logical positions from `offset` on of a float32 array, and zeroes
    // the positions after them when `pad` is set. Other data types are left alone.
    void optimizedCopy(std::span<const float> values, MLMultiArray& destination, std::int64_t offset, bool pad) const;

    std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source,
                                                     const std::vector<std::int64_t>& shape, std::int64_t offset) const;

private:
    std::shared_ptr<MLMultiArray> storeFreshBuffer(const std::string& key, const std::vector<std::int64_t>& shape,
                                                   MLMultiArrayDataType dataType);

    std::mutex bufferLock_;
    std::map<std::string, std::shared_ptr<MLMultiArray>> bufferPool_;
};

}  // namespace sonavox
