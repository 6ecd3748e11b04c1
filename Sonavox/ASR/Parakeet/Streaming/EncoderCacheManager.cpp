/*
 * Builds the zero-filled arrays a cache-aware encoder starts from and picks their successors out
 * of each prediction. It holds no state: the caller keeps the returned Caches and feeds them to
 * the next prediction.
 */
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::shared_ptr<MLMultiArray> EncoderCacheManager::createZeroArray(const std::vector<std::int64_t>& shape,
                                                                   MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // Filled explicitly, so the start state does not depend on what a new array holds.
    resetData(*array, 0);
    return array;
}

EncoderCacheManager::Caches EncoderCacheManager::createInitialCaches(const CacheConfig& config) {
    auto channel = createZeroArray(config.channelShape, MLMultiArrayDataType::float32);
    auto time = createZeroArray(config.timeShape, MLMultiArrayDataType::float32);
    auto len = createZeroArray(config.lenShape, MLMultiArrayDataType::int32);
    // Matched to the fields by position. Channel and time share one pointer type, so swapping them
    // would still compile.
    return {std::move(channel), std::move(time), std::move(len)};
}

EncoderCacheManager::Caches EncoderCacheManager::extractCachesFromOutput(
    const platform::coreml::MLFeatureProvider& output, const std::string& channelKey, const std::string& timeKey,
    const std::string& lenKey) {
    return {output.multiArray(channelKey), output.multiArray(timeKey), output.multiArray(lenKey)};
}

}  // namespace sonavox
