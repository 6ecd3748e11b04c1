/*
 * Hands out Neural Engine arrays, either fresh or reused from a pool keyed by name, and leaves
 * layout and allocation to `ANEMemoryUtils`. One mutex guards the pool map but not the contents of
 * the arrays, so users of the same key must coordinate their own reads and writes. Failures from
 * the utilities are turned into `DiarizerError`.
 */
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"

namespace sonavox {

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray> ANEMemoryOptimizer::createAlignedArray(
    const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) const {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, dataType, true);
    } catch (const std::exception&) {
        // Catches any standard exception, so a failure to allocate the array object itself is
        // reported the same way as a failed block.
        throw DiarizerError::memoryAllocationFailed();
    }
}

// The caller must hold `bufferLock_`; locking again here would deadlock, as `std::mutex` is not
// recursive. Allocation comes before the assignment, so a throw leaves the old entry in place.
std::shared_ptr<ANEMemoryOptimizer::MLMultiArray> ANEMemoryOptimizer::storeFreshBuffer(
    const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    auto buffer = createAlignedArray(shape, dataType);
    bufferPool_[key] = buffer;
    return buffer;
}

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray> ANEMemoryOptimizer::getPooledBuffer(
    const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    // Shape and type must match exactly: a request for [1, 256] replaces a pooled [1, 512] rather
    // than using part of it.
    if (const auto found = bufferPool_.find(key);
        found != bufferPool_.end() && found->second->shape() == shape && found->second->dataType() == dataType) {
        return found->second;
    }
    return storeFreshBuffer(key, shape, dataType);
}

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray> ANEMemoryOptimizer::initializePooledBuffer(
    const std::string& key, const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    std::lock_guard lock(bufferLock_);
    return storeFreshBuffer(key, shape, dataType);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    // Drops only the pool's references; arrays still held by callers live on.
    bufferPool_.clear();
}

void ANEMemoryOptimizer::optimizedCopy(std::span<const float> values, MLMultiArray& destination, std::int64_t offset,
                                       bool pad) const {
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    // An offset equal to the count is accepted and copies nothing.
    if (offset < 0 || offset > destination.count()) return;
    // Surplus values are dropped: with 10 positions, offset 8 and 5 values, 2 are copied.
    const auto copyCount = std::min<std::int64_t>(destination.count() - offset, static_cast<std::int64_t>(values.size()));
    destination.writeFloats(offset, values.first(static_cast<size_t>(copyCount)));
    if (pad) {
        float* storage = destination.data<float>();
        // With 10 positions, offset 2 and 3 values, this zeroes the 5 positions from 5 on. Going
        // run by run maps logical positions to storage, which may have gaps between rows.
        destination.forEachStorageRun(offset + copyCount, destination.count() - offset - copyCount,
                                      [&](std::int64_t storageOffset, std::int64_t length) {
                                          std::fill_n(storage + storageOffset, length, 0.0f);
                                      });
    }
}

std::shared_ptr<ANEMemoryOptimizer::MLMultiArray> ANEMemoryOptimizer::createZeroCopyView(
    const std::shared_ptr<MLMultiArray>& source, const std::vector<std::int64_t>& shape, std::int64_t offset) const {
    try {
        return ANEMemoryUtils::createZeroCopyView(source, offset, shape);
    } catch (const ANEMemoryUtils::ANEMemoryError&) {
        // Only the utilities' own error is translated here; other exceptions pass through
        // unchanged.
        throw DiarizerError::invalidArrayBounds();
    }
}

}  // namespace sonavox
