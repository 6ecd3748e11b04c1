/*
 * Checks how the PocketTTS key/value cache state is built, filled from a voice snapshot, cloned
 * and measured. One helper builds snapshots whose floats encode their own layer and index, so a
 * misplaced value gives itself away; another turns a thrown error into its message. A state is
 * either combined, one array per layer with keys and values as two planes, or split, with the
 * values in a second list, and the tests of empty and filled states cover both. Position counters
 * and the capacity of 512 come last.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

// Returns the message of the PocketTTSError that run throws, or "no error" if it returns normally,
// so one comparison covers both whether and why a call failed. An exception of another type is not
// caught and fails the test by itself.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

// A snapshot whose layer l holds l + 32 k at index k, with the given offsets.
PocketTtsVoiceCacheSnapshot snapshot(std::int64_t length, const std::vector<std::int64_t>& offsets) {
    PocketTtsVoiceCacheSnapshot result{{}, length};
    for (std::size_t layer = 0; layer < offsets.size(); ++layer) {
        // One position takes 2048 floats, 16 x 64 = 1024 for the keys and as many for the values.
        // Length 3 gives 6144: keys at 0 to 3071, values at 3072 to 6143.
        std::vector<float> cache(static_cast<std::size_t>(length * 2048));
        // Steps of 32 keep layers 0 to 31 apart: k = 3072 in layer 1 gives 98305, still exact in a
        // float.
        for (std::size_t k = 0; k < cache.size(); ++k) cache[k] = static_cast<float>(layer + 32 * k);
        result.layers.push_back({std::move(cache), offsets[layer]});
    }
    return result;
}

TEST(PocketTtsKVCache, EmptyStatesInBothLayouts) {
    const auto combined = emptyKVCacheState(2, false);
    ASSERT_EQ(combined.caches.size(), 2u);
    EXPECT_FALSE(combined.vCaches);
    EXPECT_EQ(combined.caches[1]->shape(), (Shape{2, 1, 512, 16, 64}));
    EXPECT_EQ(combined.positions[1]->shape(), (Shape{1}));
    EXPECT_EQ(kvCachePosition(combined), 0);

    const auto split = emptyKVCacheState(3, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ(split.vCaches->size(), 3u);
    EXPECT_EQ(split.caches[2]->shape(), (Shape{1, 512, 16, 64}));
    EXPECT_EQ((*split.vCaches)[2]->shape(), (Shape{1, 512, 16, 64}));
    EXPECT_EQ(split.caches[0]->dataType(), MLMultiArrayDataType::float32);
    EXPECT_TRUE(emptyKVCacheState(0, true).vCaches->empty());
}

TEST(PocketTtsKVCache, SnapshotsFillTheStartOfEachPlane) {
    const auto combined = kvCacheStateFromSnapshot(snapshot(3, {3, 2}), 2, false);
    const auto& layer1 = *combined.caches[1];
    EXPECT_EQ(layer1.get(0), 1);                    // key 0
    EXPECT_EQ(layer1.get(3071), 1 + 32 * 3071);     // the last key
    EXPECT_EQ(layer1.get(3072), 0);                 // positions 3 to 511 stay zero
    EXPECT_EQ(layer1.get(512 * 1024), 1 + 32 * 3072);  // the value plane starts 512 x 1024 values in
    EXPECT_EQ(layer1.get(512 * 1024 + 3071), 1 + 32 * 6143);
    EXPECT_EQ(layer1.get(512 * 1024 + 3072), 0);
    EXPECT_EQ(combined.positions[0]->get(0), 3);
    EXPECT_EQ(combined.positions[1]->get(0), 2);

    const auto split = kvCacheStateFromSnapshot(snapshot(3, {3, 3}), 2, true);
    EXPECT_EQ(split.caches[1]->get(3071), 1 + 32 * 3071);
    EXPECT_EQ((*split.vCaches)[1]->get(0), 1 + 32 * 3072);
    EXPECT_EQ((*split.vCaches)[1]->get(3072), 0);
    EXPECT_EQ(kvCachePosition(split), 3);

    const auto none = kvCacheStateFromSnapshot(snapshot(0, {4, 4}), 2, false);  // no positions: zeros, counters as given
    EXPECT_EQ(none.caches[0]->floats(), std::vector<float>(2 * 512 * 1024, 0));
    EXPECT_EQ(kvCachePosition(none), 4);
    EXPECT_NO_THROW(kvCacheStateFromSnapshot(snapshot(512, {512}), 1, true));

    auto short1 = snapshot(2, {2, 2});
    // Two positions need 2 x 2048 = 4096 floats, so layer 1 is now one short.
    short1.layers[1].cache.pop_back();
    // This snapshot breaks two rules, one layer instead of two and 513 positions for 512; the
    // message shows that the layer count is checked first.
    EXPECT_EQ(failure([&] { kvCacheStateFromSnapshot(snapshot(513, {0}), 2, false); }), "voice snapshot layer count 1 != model layer count 2");
    EXPECT_EQ(failure([&] { kvCacheStateFromSnapshot(snapshot(513, {0}), 1, false); }), "voice snapshot seqLen 513 exceeds model capacity 512");
    EXPECT_EQ(failure([&] { kvCacheStateFromSnapshot(short1, 2, true); }), "voice snapshot layer 1 has 4095 floats, expected 4096");
}

TEST(PocketTtsKVCache, ClonesAreIndependentAndKeepEachArraysType) {
    auto state = emptyKVCacheState(1, true);
    // A model may hand back 16-bit or strided arrays: a counter in half precision and a cache view.
    auto half = std::make_shared<MLMultiArray>(Shape{1}, MLMultiArrayDataType::float16);
    half->set(0, 7);
    state.positions[0] = half;
    auto wide = std::make_shared<MLMultiArray>(Shape{1, 512, 16, 128}, MLMultiArrayDataType::float32);
    wide->set({0, 3, 2, 1}, 5);
    // The view takes the first 64 of every 128 values in a row, so its elements are not
    // contiguous. Element {0, 3, 2, 1} sits at 3 x 2048 + 2 x 128 + 1 = 6401 in the wide array but
    // would be at 3201 in a packed one; a clone that ignored the strides would lose the 5.
    state.caches[0] = MLMultiArray::view(wide, 0, {1, 512, 16, 64}, {512 * 16 * 128, 16 * 128, 128, 1});

    const auto copy = cloneKVCacheState(state);
    EXPECT_EQ(copy.positions[0]->dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(kvCachePosition(copy), 7);
    EXPECT_EQ(copy.caches[0]->get({0, 3, 2, 1}), 5);
    EXPECT_EQ(copy.caches[0]->floats(), state.caches[0]->floats());
    copy.caches[0]->set(0, 9);
    (*copy.vCaches)[0]->set(0, 9);
    copy.positions[0]->set(0, 8);
    EXPECT_EQ(state.caches[0]->get(0), 0);
    EXPECT_EQ((*state.vCaches)[0]->get(0), 0);
    EXPECT_EQ(kvCachePosition(state), 7);
}

TEST(PocketTtsKVCache, PositionsAndCapacity) {
    auto state = emptyKVCacheState(2, false);
    state.positions[1]->set(0, 1);
    EXPECT_EQ(failure([&] { kvCachePosition(state); }), "PocketTTS KV cache layer positions are inconsistent");
    // The counters are now 1.5 and 1, both fractional and unequal; the whole-number check has to
    // come before the comparison between layers.
    state.positions[0]->set(0, 1.5);
    EXPECT_EQ(failure([&] { kvCachePosition(state); }), "PocketTTS KV cache position counter is not a whole number");
    state.positions[0]->set(0, std::nan(""));
    EXPECT_EQ(failure([&] { kvCachePosition(state); }), "PocketTTS KV cache position counter is not a whole number");
    EXPECT_EQ(failure([] { kvCachePosition(KVCacheState{}); }), "PocketTTS KV cache state has no position counters");

    EXPECT_NO_THROW(validateKVCacheCapacity(511, 1));
    EXPECT_NO_THROW(validateKVCacheCapacity(512, 0));
    EXPECT_NO_THROW(validateKVCacheCapacity(0, 512));
    EXPECT_EQ(failure([] { validateKVCacheCapacity(512, 1); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    // Each pair is one step outside a bound, and 513 is refused even when nothing is added. Only
    // the failure and its kind are checked, not the wording.
    for (const auto& [position, more] : std::vector<std::pair<std::int64_t, std::int64_t>>{{-1, 0}, {513, 0}, {0, -1}, {0, 513}}) {
        EXPECT_NE(failure([&] { validateKVCacheCapacity(position, more); }), "no error") << position << " " << more;
    }
}

}  // namespace
}  // namespace sonavox::PocketTtsSynthesizer
