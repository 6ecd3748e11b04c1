/*
 * Checks how the encoder's three streaming caches are created and carried from one prediction to
 * the next. Creation turns shapes into zero-filled arrays of fixed types or throws as a whole,
 * while extraction picks arrays out of a model output by name and leaves a null pointer where
 * there is none.
 */
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include <gtest/gtest.h>

#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// An array without elements counts as zero, and a NaN does not, since NaN != 0 is true.
bool allZero(const MLMultiArray& array) {
    for (const float value : array.floats())
        if (value != 0) return false;
    return true;
}

TEST(EncoderCacheManager, InitialCachesAreZeroFilledWithFixedTypes) {
    const auto caches = EncoderCacheManager::createInitialCaches({{1, 24, 70, 8}, {2, 3, 4}, {1}});
    EXPECT_EQ(caches.channel->shape(), (std::vector<std::int64_t>{1, 24, 70, 8}));
    EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.time->shape(), (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(caches.time->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(caches.len->shape(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
    EXPECT_TRUE(allZero(*caches.channel) && allZero(*caches.time) && allZero(*caches.len));
    // A zero dimension is legal and gives an empty array; negative dimensions are the ones that
    // throw.
    EXPECT_EQ(EncoderCacheManager::createZeroArray({3, 0}, MLMultiArrayDataType::float16)->count(), 0);
}

TEST(EncoderCacheManager, AnImpossibleShapeThrowsAndHandsNothingBack) {
    EncoderCacheManager::Caches kept = EncoderCacheManager::createInitialCaches({{1}, {1}, {1}});
    const auto channel = kept.channel;
    // The second config has two valid shapes ahead of the bad one, so a partly built set must not
    // be returned either.
    for (const auto& config : {EncoderCacheManager::CacheConfig{{-1, 4}, {1}, {1}},
                               EncoderCacheManager::CacheConfig{{1}, {1}, {1, -2}}}) {
        EXPECT_THROW(kept = EncoderCacheManager::createInitialCaches(config), platform::coreml::MLModelError);
        // The throw happens before the assignment, so the caller keeps its former caches, down to
        // the same pointer.
        EXPECT_EQ(kept.channel, channel);
    }
}

TEST(EncoderCacheManager, ExtractsTheNamedArraysAndLeavesMissingOnesEmpty) {
    const auto channel = EncoderCacheManager::createZeroArray({2}, MLMultiArrayDataType::float32);
    const auto len = EncoderCacheManager::createZeroArray({1}, MLMultiArrayDataType::int32);
    // The time entry exists but holds an integer. It is treated like a missing name and gives
    // null, not an error.
    const platform::coreml::MLDictionaryFeatureProvider output(
        {{"cache_channel_out", channel}, {"cache_len_out", len},
         {"cache_time_out", platform::coreml::MLFeatureValue::withInt64(3)}});
    const auto caches =
        EncoderCacheManager::extractCachesFromOutput(output, "cache_channel_out", "cache_time_out", "cache_len_out");
    // Pointers are compared: the caches share the output's arrays and are not copies.
    EXPECT_EQ(caches.channel, channel);
    EXPECT_EQ(caches.time, nullptr);
    EXPECT_EQ(caches.len, len);
    EXPECT_EQ(EncoderCacheManager::extractCachesFromOutput(output, "x", "cache_time_out", "cache_len_out").channel, nullptr);
}

}  // namespace
}  // namespace sonavox
