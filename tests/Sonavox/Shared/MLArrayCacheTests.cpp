/*
 * Tests the reuse and sharing of model arrays: a cache keyed by shape and type, helpers that fill
 * and copy arrays whatever their memory layout, and feature providers that pass arrays between
 * models by pointer. Many checks compare pointers, since getting the same object back is what
 * proves that nothing was allocated or copied.
 */
#include "Sonavox/Shared/MLArrayCache.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Shared/ANEMemoryUtils.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "Sonavox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using Type = platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

// The cache does not clear arrays on return, so a caller that needs zeros must reset what it gets:
// the 3.5 written before the return is still there afterwards.
TEST(MLArrayCache, HandsBackReturnedArraysAsTheyWereLeft) {
    MLArrayCache cache(100);
    const auto fresh = cache.getArray({1, 240000}, Type::float32);
    EXPECT_EQ(fresh->get(7), 0.0);
    fresh->set(7, 3.5);
    cache.returnArray(fresh);
    EXPECT_EQ(cache.getArray({1, 240000}, Type::float32), fresh);
    EXPECT_EQ(fresh->get(7), 3.5);

    cache.returnArray(fresh);
    cache.clear();
    // `fresh` is still held here, so its address cannot be reused and a different pointer really
    // means a new array.
    EXPECT_NE(cache.getArray({1, 240000}, Type::float32), fresh);
}

// The limit applies when an array is returned, per key, as the cache size divided by the number of
// keys. With one key that is 4, so two of six returns are dropped. Nothing is evicted when a key
// is added, so the cache ends up holding 4 + 2 = 6 arrays, more than its size of 4.
TEST(MLArrayCache, LimitsEachKeyToItsShareOfTheCache) {
    MLArrayCache cache(4);
    for (int i = 0; i < 6; ++i) cache.returnArray(std::make_shared<MLMultiArray>(Shape{2}, Type::float32));
    EXPECT_EQ(cache.cachedArrayCount({2}, Type::float32), 4u);
    // Once a second key exists, each key may grow to 4 / 2 arrays; longer lists keep theirs.
    for (int i = 0; i < 3; ++i) cache.returnArray(std::make_shared<MLMultiArray>(Shape{3}, Type::float32));
    EXPECT_EQ(cache.cachedArrayCount({3}, Type::float32), 2u);
    EXPECT_EQ(cache.cachedArrayCount({2}, Type::float32), 4u);
}

TEST(MLArrayCache, PrewarmFillsUpToFivePerShape) {
    struct Case {
        size_t pairs;
        size_t perPair;
    };
    // Each shape gets the smaller of 5 and 100 / pairs, rounded down: 100 / 3 = 33 is capped to 5,
    // 100 / 21 gives 4, 100 / 100 gives 1, and 100 / 101 gives 0, so nothing is prewarmed.
    for (const auto& [pairs, perPair] : {Case{3, 5}, Case{21, 4}, Case{100, 1}, Case{101, 0}}) {
        MLArrayCache cache(100);
        std::vector<std::pair<Shape, Type>> shapes;
        for (size_t i = 0; i < pairs; ++i) shapes.emplace_back(Shape{1, static_cast<std::int64_t>(i + 1)}, Type::float32);
        cache.prewarm(shapes);
        cache.prewarm(shapes);  // replaces, never adds up
        EXPECT_EQ(cache.cachedArrayCount({1, 1}, Type::float32), perPair) << pairs;
    }
}

TEST(MLMultiArrayExtensions, ResetDataFillsLogicalElementsOnly) {
    const auto half = std::make_shared<MLMultiArray>(Shape{2, 3}, Type::float16);
    resetData(*half, 1);
    EXPECT_EQ(half->floats(), std::vector<float>(6, 1.0f));
    resetData(*half, 0);
    EXPECT_EQ(half->floats(), std::vector<float>(6, 0.0f));

    // The values 2 and -3 are exact in all three types, so one expected vector serves for each.
    // `floats()` yields the 2 x 3 logical elements, without any padding.
    for (auto type : {Type::int32, Type::float32, Type::float64}) {
        const auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, type, true);
        resetData(*padded, 2);
        EXPECT_EQ(padded->floats(), std::vector<float>(6, 2.0f));
        EXPECT_EQ(padded->get(0), 2.0);
        MLMultiArray plain({4}, type);
        resetData(plain, -3);
        EXPECT_EQ(plain.floats(), std::vector<float>(4, -3.0f));
    }
}

TEST(MLMultiArrayExtensions, CopyDataGivesTheSameLogicalContents) {
    const auto padded = ANEMemoryUtils::createAlignedArray({2, 1, 5}, Type::float32, true);
    // Every element gets a different value that float32 holds exactly, so an element copied to the
    // wrong place shows up. The first copy goes between different layouts, the second between two
    // arrays of the same layout.
    for (int i = 0; i < 10; ++i) padded->set(i, i * 1.5);
    MLMultiArray contiguous({2, 1, 5}, Type::float32);
    copyData(contiguous, *padded);
    EXPECT_EQ(contiguous.floats(), padded->floats());

    MLMultiArray twin({2, 1, 5}, Type::float32);
    copyData(twin, contiguous);
    EXPECT_EQ(twin.floats(), padded->floats());
}

TEST(FeatureProviders, ChainPassesAnOutputOnWithoutCopying) {
    const auto logits = std::make_shared<MLMultiArray>(Shape{1, 3}, Type::float32);
    const ZeroCopyFeatureProvider source({{"logits", MLFeatureValue(logits)}});

    const auto chained = ZeroCopyFeatureProvider::chain(source, "logits", "input");
    // Fatal, because the lines below dereference the pointer. `chain` returns null when the source
    // has no output of that name, so callers must check it.
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input"}));
    EXPECT_EQ(chained->multiArray("input"), logits);
    EXPECT_EQ(ZeroCopyFeatureProvider::chain(source, "missing", "input"), nullptr);

    const auto other = std::make_shared<MLMultiArray>(Shape{1}, Type::float32);
    const auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(
        source, "logits", "input", {{"input", MLFeatureValue(other)}, {"mask", MLFeatureValue(other)}});
    EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"input", "mask"}));
    EXPECT_EQ(diarizer->multiArray("input"), logits);
    EXPECT_EQ(ZeroCopyDiarizerFeatureProvider::chain(source, "missing", "input", {}), nullptr);
}

TEST(FeatureProviders, BatchPairsWaveformsWithMasks) {
    std::vector<std::shared_ptr<MLMultiArray>> waveforms, masks;
    for (int i = 0; i < 3; ++i) waveforms.push_back(std::make_shared<MLMultiArray>(Shape{1, 160000}, Type::float32));
    for (int i = 0; i < 2; ++i) masks.push_back(std::make_shared<MLMultiArray>(Shape{1, 589}, Type::float32));
    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    // Pairing stops at the shorter list: 3 waveforms and 2 masks give 2 providers, and the third
    // waveform is left out.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1]->multiArray("waveform"), waveforms[1]);
    EXPECT_EQ(batch[1]->multiArray("mask"), masks[1]);
    EXPECT_EQ(batch[0]->featureNames().size(), 2u);
}

}  // namespace
}  // namespace sonavox
