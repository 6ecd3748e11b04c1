/*
 * Checks how multi-arrays are flattened into plain floats and how the key and value caches are
 * copied into a model state. Source arrays hold their own storage index as value, so the floats
 * that come back tell which storage positions were read. The seeding tests keep hold of the
 * state's tensors and inspect them afterwards, both for the exact half-precision bits and for
 * remaining zero when a cache is refused.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"

namespace sonavox {
namespace {

using platform::accelerate::Float16Bits;
using platform::accelerate::float16FromFloat;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLState;

// An array over storage of `storageCount` elements valued 0, 1, 2, ... in the given type.
std::shared_ptr<MLMultiArray> counting(std::int64_t storageCount, MLMultiArrayDataType type) {
    // Element i holds i, so a view's contents reveal its offsets. The counts used here are small
    // enough for half precision to hold each value exactly.
    auto storage = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{storageCount}, type);
    for (std::int64_t i = 0; i < storageCount; ++i) storage->set(i, static_cast<double>(i));
    return storage;
}

// Gives the error text, or "no error" if the array was read, so a call that wrongly succeeds fails
// the caller's text comparison. The error kind is checked on the way.
std::string failure(const MLMultiArray& array) {
    try {
        ChatterboxMLSupport::floatBuffer(array);
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::processingFailed);
        return error.what();
    }
    return "no error";
}

TEST(ChatterboxMLSupport, FloatBufferReadsLogicalRowMajorOrder) {
    struct Row {
        const char* name;
        MLMultiArrayDataType type;
        std::vector<std::int64_t> shape, strides;
        std::vector<float> expected;
    };
    // Strides count elements, not bytes. With row stride 5, the second row starts at storage index
    // 5 and yields 5, 6, 7. With strides {2, 4, 1}, element [0][1][0] sits at 4 and [1][0][0] at
    // 2, so output follows the logical indexes rather than memory order. An empty shape is a
    // scalar with one value, while a zero dimension gives no values.
    const std::vector<Row> rows = {
        {"f32 contiguous", MLMultiArrayDataType::float32, {2, 3}, {3, 1}, {0, 1, 2, 3, 4, 5}},
        {"f16 contiguous", MLMultiArrayDataType::float16, {2, 3}, {3, 1}, {0, 1, 2, 3, 4, 5}},
        {"padded rows", MLMultiArrayDataType::float32, {2, 3}, {5, 1}, {0, 1, 2, 5, 6, 7}},
        {"f16 outer axes swapped", MLMultiArrayDataType::float16, {2, 2, 2}, {2, 4, 1}, {0, 1, 4, 5, 2, 3, 6, 7}},
        {"empty shape", MLMultiArrayDataType::float32, {}, {}, {0}},
        {"zero rows", MLMultiArrayDataType::float16, {0, 3}, {3, 1}, {}},
    };
    for (const Row& row : rows) {
        const auto storage = counting(16, row.type);
        const auto array = MLMultiArray::view(storage, 0, row.shape, row.strides);
        EXPECT_EQ(ChatterboxMLSupport::floatBuffer(*array), row.expected) << row.name;
    }
}

TEST(ChatterboxMLSupport, FloatBufferRefusesStridedRowsAndOtherTypes) {
    const auto storage = counting(16, MLMultiArrayDataType::float32);
    // The view reaches storage index 6 + 4 + 2 = 12 of 16, so it fits and is refused for its
    // innermost stride of 2 alone. The message lists the strides of all axes.
    EXPECT_EQ(failure(*MLMultiArray::view(storage, 0, {2, 3, 2}, {6, 2, 2})),
              "Chatterbox synthesis failed: innermost stride [6, 2, 2] unsupported");
    EXPECT_EQ(failure(*counting(4, MLMultiArrayDataType::int32)), "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104");
    EXPECT_EQ(failure(*counting(4, MLMultiArrayDataType::float64)), "Chatterbox synthesis failed: unexpected MLMultiArray dataType 65600");
}

// A model state together with the tensors it was built from. The checks read `tensors` directly
// and so rely on the state writing into these same arrays.
struct SeededState {
    std::map<std::string, std::shared_ptr<MLMultiArray>> tensors;
    std::unique_ptr<MLState> state;

    // Creates one key and one value tensor per layer, named by prefix and layer number, such as
    // kv_k_0 and kv_v_0. `seedState` looks the tensors up by these names.
    SeededState(std::int64_t layers, std::int64_t elements, MLMultiArrayDataType type = MLMultiArrayDataType::float16) {
        for (std::int64_t l = 0; l < layers; ++l) {
            for (const char* prefix : {"kv_k_", "kv_v_"}) {
                tensors[prefix + std::to_string(l)] = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, elements}, type);
            }
        }
        state = std::make_unique<MLState>(tensors);
    }

    // Raw half-precision patterns, so rounding is compared bit by bit. Valid just for states built
    // with the default float16 type.
    std::vector<Float16Bits> bits(const std::string& name) const {
        const auto& tensor = *tensors.at(name);
        return {tensor.data<Float16Bits>(), tensor.data<Float16Bits>() + tensor.count()};
    }

    // Relies on new tensors starting out as zeros and on the sources holding nonzero values, so a
    // partial write would be noticed.
    bool untouched() const {
        for (const auto& [name, tensor] : tensors) {
            for (std::int64_t i = 0; i < tensor->count(); ++i)
                if (tensor->get(i) != 0) return false;
        }
        return true;
    }
};

TEST(ChatterboxMLSupport, SeedStateWritesEachLayersSliceAsHalfPrecision) {
    constexpr std::int64_t layers = 3, elements = 4;
    // K: float32 with values that round to even in half precision; V: float16 in padded rows.
    std::vector<float> k(layers * elements);
    for (std::int64_t i = 0; i < layers * elements; ++i) k[i] = static_cast<float>(i) * 0.5f;
    k[1] = 1.0f + 0x1p-11f;
    k[2] = 1.0f + 0x3p-11f;
    MLMultiArray kvK({1, layers * elements}, MLMultiArrayDataType::float32);
    kvK.writeFloats(0, k);
    const auto vStorage = counting(layers * 8, MLMultiArrayDataType::float16);
    // Six rows of two values, each padded to four in storage. Logical element 7, the last of layer
    // 1, is therefore at 3 x 4 + 1 = 13, which is what the expected value below computes.
    const auto kvV = MLMultiArray::view(vStorage, 0, {layers * 2, 2}, {4, 1});

    SeededState seeded(layers, elements);
    ChatterboxMLSupport::seedState(*seeded.state, kvK, *kvV, layers, elements);
    for (std::int64_t l = 0; l < layers; ++l) {
        std::vector<Float16Bits> expectedK, expectedV;
        for (std::int64_t i = 0; i < elements; ++i) {
            expectedK.push_back(float16FromFloat(k[l * elements + i]));
            const std::int64_t logical = l * elements + i;
            expectedV.push_back(float16FromFloat(static_cast<float>((logical / 2) * 4 + logical % 2)));
        }
        EXPECT_EQ(seeded.bits("kv_k_" + std::to_string(l)), expectedK) << l;
        EXPECT_EQ(seeded.bits("kv_v_" + std::to_string(l)), expectedV) << l;
    }
    // 1 + 2^-11 lies halfway between two halves and rounds to the even one, 1 + 3 x 2^-11 upwards.
    EXPECT_EQ(seeded.bits("kv_k_0")[1], 0x3C00);
    // Literal bits pin the rounding independently of `float16FromFloat`, which produced the
    // expected values above.
    EXPECT_EQ(seeded.bits("kv_k_0")[2], 0x3C02);
}

TEST(ChatterboxMLSupport, SeedStateWritesNothingWhenACacheCannotBeRead) {
    constexpr std::int64_t layers = 2, elements = 3;
    const auto good = counting(layers * elements, MLMultiArrayDataType::float16);
    const auto ints = counting(layers * elements, MLMultiArrayDataType::int32);
    // No variable holds the backing array, so the view has to keep it alive.
    const auto strided = MLMultiArray::view(counting(2 * layers * elements, MLMultiArrayDataType::float32), 0, {layers * elements}, {2});
    const auto shortCache = counting(layers * elements - 1, MLMultiArrayDataType::float32);
    struct Row {
        const MLMultiArray* k;
        const MLMultiArray* v;
        std::string text;
    };
    // In the first and last rows the key cache is fine and the value cache is not. The state must
    // still be untouched, so both caches have to be read and checked before the first write.
    const std::vector<Row> rows = {
        {good.get(), ints.get(), "Chatterbox synthesis failed: unexpected MLMultiArray dataType 131104"},
        {strided.get(), good.get(), "Chatterbox synthesis failed: innermost stride [2] unsupported"},
        {good.get(), shortCache.get(), "Chatterbox synthesis failed: kv_v holds 5 values, fewer than 6"},
    };
    for (const Row& row : rows) {
        SeededState seeded(layers, elements);
        try {
            ChatterboxMLSupport::seedState(*seeded.state, *row.k, *row.v, layers, elements);
            ADD_FAILURE() << "no error";
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.what(), row.text);
        }
        EXPECT_TRUE(seeded.untouched()) << row.text;
    }

    // Here the caches are good and the state does not fit: tensors of 2 elements instead of 3,
    // then float32 tensors, then no tensors for layer 1. The size mismatch is reported as a
    // Chatterbox error, the other two as platform model errors.
    SeededState small(layers, elements - 1);
    EXPECT_THROW(ChatterboxMLSupport::seedState(*small.state, *good, *good, layers, elements), ChatterboxError);
    SeededState singles(layers, elements, MLMultiArrayDataType::float32);
    EXPECT_THROW(ChatterboxMLSupport::seedState(*singles.state, *good, *good, layers, elements), platform::coreml::MLModelError);
    SeededState oneLayer(1, elements);
    EXPECT_THROW(ChatterboxMLSupport::seedState(*oneLayer.state, *good, *good, layers, elements), platform::coreml::MLModelError);
}

}  // namespace
}  // namespace sonavox
