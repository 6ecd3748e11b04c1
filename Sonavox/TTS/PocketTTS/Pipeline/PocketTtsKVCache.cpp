/*
 * Builds the per-layer cache arrays and position counters of the flow language model, fills them
 * from a voice snapshot, copies them and reads their position back. Each layer has either one
 * array with a key plane followed by a value plane, or two separate arrays; the presence of
 * `vCaches` tells the layouts apart. Snapshots are checked in full before an array is made, and
 * the counters are trusted only when they hold whole numbers that agree across layers.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"

#include <cmath>
#include <span>
#include <string>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
// One position takes 16 * 64 = 1024 floats in the key plane and as many in the value plane.
constexpr std::int64_t heads = 16, headDim = 64, rowWidth = heads * headDim;

KVCacheState::Array zeros(std::vector<std::int64_t> shape) { return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32); }

// The position is kept as a one-element float array, the same kind of tensor as the caches.
KVCacheState::Array counter(double position) {
    auto array = zeros({1});
    array->set(0, position);
    return array;
}

std::string text(std::int64_t value) { return std::to_string(value); }

}  // namespace

KVCacheState emptyKVCacheState(int layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (int layer = 0; layer < layers; ++layer) {
        if (splitKV) {
            state.caches.push_back(zeros({1, capacity, heads, headDim}));
            state.vCaches->push_back(zeros({1, capacity, heads, headDim}));
        } else {
            // The leading dimension of 2 selects the plane: index 0 holds keys, index 1 values.
            state.caches.push_back(zeros({2, 1, capacity, heads, headDim}));
        }
        state.positions.push_back(counter(0));
    }
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
    if (snapshot.layers.size() != static_cast<std::size_t>(layers)) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + text(static_cast<std::int64_t>(snapshot.layers.size())) +
                                               " != model layer count " + text(layers));
    }
    const auto length = snapshot.cacheSeqLen;
    if (length > capacity) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + text(length) + " exceeds model capacity " + text(capacity));
    }
    for (std::size_t layer = 0; layer < snapshot.layers.size(); ++layer) {
        const auto count = static_cast<std::int64_t>(snapshot.layers[layer].cache.size());
        // The length was bounded above first, which keeps this product small. A layer stores all
        // its keys and then all its values, so 125 positions need 125 * 2 * 1024 = 256000 floats.
        if (length < 0 || count != length * 2 * rowWidth) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + text(static_cast<std::int64_t>(layer)) + " has " + text(count) +
                                                   " floats, expected " + text(length * 2 * rowWidth));
        }
    }
    auto state = emptyKVCacheState(layers, splitKV);
    const auto half = static_cast<std::size_t>(length * rowWidth);
    for (std::size_t layer = 0; layer < snapshot.layers.size(); ++layer) {
        const std::span<const float> values(snapshot.layers[layer].cache);
        if (splitKV) {
            state.caches[layer]->writeFloats(0, values.first(half));
            (*state.vCaches)[layer]->writeFloats(0, values.subspan(half));
        } else {
            state.caches[layer]->writeFloats(0, values.first(half));
            // The value plane starts after a full key plane, at element 512 * 1024 = 524288,
            // however few positions the snapshot fills. Writing it straight after the keys would
            // put values into unused key rows.
            state.caches[layer]->writeFloats(capacity * rowWidth, values.subspan(half));
        }
        // The counter takes the layer's own offset, not the snapshot length; `kvCachePosition`
        // later demands that the layers agree.
        state.positions[layer]->set(0, static_cast<double>(snapshot.layers[layer].offset));
    }
    return state;
}

// Copying the struct alone would share the arrays through their pointers, so generation on the
// copy would change the source; each array is therefore made anew and filled.
KVCacheState cloneKVCacheState(const KVCacheState& state) {
    const auto clone = [](const KVCacheState::Array& source) {
        auto copy = std::make_shared<MLMultiArray>(source->shape(), source->dataType());
        copy->copyElements(*source);
        return copy;
    };
    KVCacheState copy;
    for (const auto& cache : state.caches) copy.caches.push_back(clone(cache));
    if (state.vCaches) {
        copy.vCaches.emplace();
        for (const auto& cache : *state.vCaches) copy.vCaches->push_back(clone(cache));
    }
    for (const auto& position : state.positions) copy.positions.push_back(clone(position));
    return copy;
}

std::int64_t kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty()) throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    const auto read = [](const KVCacheState::Array& counter) {
        // An empty counter becomes NaN and so fails the same test as a damaged one.
        const auto value = counter->count() > 0 ? counter->get(0) : std::nan("");
        // A counter that is no whole number within the cache cannot name a position.
        if (!std::isfinite(value) || value != std::floor(value) || std::abs(value) > 1e15) {
            throw PocketTTSError::processingFailed("PocketTTS KV cache position counter is not a whole number");
        }
        return static_cast<std::int64_t>(value);
    };
    const auto position = read(state.positions.front());
    for (std::size_t layer = 1; layer < state.positions.size(); ++layer) {
        // Each further layer goes through the same whole-number test before it is compared with
        // the first.
        if (read(state.positions[layer]) != position) throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
    }
    return position;
}

void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    // Subtracting after the range checks cannot overflow, as adding two large positions could. At
    // position 500, 12 more fit and 13 fail.
    if (currentPosition >= 0 && currentPosition <= capacity && additionalPositions >= 0 && capacity - currentPosition >= additionalPositions) return;
    throw PocketTTSError::processingFailed("PocketTTS KV cache capacity exceeded: position " + text(currentPosition) + ", requested " +
                                           text(additionalPositions) + " additional position(s), capacity " + text(capacity));
}

}  // namespace sonavox::PocketTtsSynthesizer
