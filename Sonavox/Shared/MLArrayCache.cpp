/*
 * Keeps idle arrays in one list per shape and data type, guarded by one mutex. getArray takes an
 * array out of its list, or allocates when there is none, and returnArray puts it back or drops it
 * when the list is full. prewarm fills the lists ahead of use.
 */
#include "Sonavox/Shared/MLArrayCache.hpp"

#include <algorithm>

#include "Sonavox/Shared/ANEMemoryUtils.hpp"

namespace sonavox {

MLArrayCache::MLArrayCache(int maxCacheSize) : maxCacheSize_(maxCacheSize) {}

std::shared_ptr<MLArrayCache::MLMultiArray> MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                                                   MLMultiArrayDataType dataType) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = cache_.find({shape, dataType}); found != cache_.end() && !found->second.empty()) {
            auto array = std::move(found->second.back());
            found->second.pop_back();
            return array;
        }
    }
    return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
}

void MLArrayCache::returnArray(std::shared_ptr<MLMultiArray> array) {
    std::lock_guard lock(mutex_);
    // The capacity is split evenly over the keys known before this one is added: 100 over 4 keys
    // lets each list hold 25. The max avoids a division by zero on an empty cache.
    const auto limit = static_cast<std::size_t>(maxCacheSize_) / std::max<std::size_t>(cache_.size(), 1);
    auto& list = cache_[{array->shape(), array->dataType()}];
    if (list.size() < limit) list.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) return;
    // 100 over 30 shapes gives 3 each; over 8 it would give 12, which is capped at 5.
    const auto perPair = std::min<std::size_t>(static_cast<std::size_t>(maxCacheSize_) / shapes.size(), 5);
    for (const auto& [shape, dataType] : shapes) {
        std::vector<std::shared_ptr<MLMultiArray>> arrays;
        try {
            for (std::size_t i = 0; i < perPair; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, dataType, true));
        } catch (const std::exception&) {
            // A failed allocation skips only this shape: the arrays made for it so far are
            // released and its existing list stays.
            continue;
        }
        std::lock_guard lock(mutex_);
        cache_[{shape, dataType}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

std::size_t MLArrayCache::cachedArrayCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const {
    std::lock_guard lock(mutex_);
    const auto found = cache_.find({shape, dataType});
    return found == cache_.end() ? 0 : found->second.size();
}

MLArrayCache& sharedMLArrayCache() {
    static MLArrayCache cache(100);
    return cache;
}

}  // namespace sonavox
