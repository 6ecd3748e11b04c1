/*
 * Moves data between model arrays and plain memory for the synthesis stages. Arrays are read in
 * logical order, one contiguous storage run at a time, and converted between float16 and float32
 * on the way. The public readers check stride and element type first, because the run readers
 * trust both. The same path fills a stateful model's per-layer caches from two joined cache
 * arrays.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"

#include <cstring>
#include <string>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"

namespace sonavox::ChatterboxMLSupport {
namespace {

using platform::accelerate::Float16Bits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// The run readers copy neighbouring elements as blocks, which needs an innermost stride of 1.
// Shape [2, 3] with strides [4, 1] passes despite its padded rows, while strides [1, 2] are
// refused. An array with neither shape nor strides passes as a scalar.
void requireUnitInnermostStride(const MLMultiArray& array) {
    const auto& strides = array.strides();
    if (array.shape().empty() && strides.empty()) return;
    if (strides.empty() || strides.back() != 1) {
        std::string text = "[";
        for (std::size_t i = 0; i < strides.size(); ++i) text += (i ? ", " : "") + std::to_string(strides[i]);
        throw ChatterboxError::processingFailed("innermost stride " + text + "] unsupported");
    }
}

bool isFloat(const MLMultiArray& array) {
    return array.dataType() == MLMultiArrayDataType::float16 || array.dataType() == MLMultiArrayDataType::float32;
}

// The readers treat whatever is not float16 as float32, so another type, such as int32, has to be
// stopped here or its bits would be read as floats.
void requireFloat(const MLMultiArray& array) {
    if (!isFloat(array)) {
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(static_cast<std::int32_t>(array.dataType())));
    }
}

// Elements [start, start + output.size()) in logical order, widened to floats.
void readFloats(const MLMultiArray& array, std::int64_t start, float* output) {
    // Each run gives an offset and a length in elements, so the pointer is cast to the element
    // type before the offset is added. Advancing output after each run packs the values without
    // gaps.
    array.forEachStorageRun(start, array.count() - start, [&](std::int64_t offset, std::int64_t length) {
        const auto count = static_cast<std::size_t>(length);
        if (array.dataType() == MLMultiArrayDataType::float16) {
            platform::accelerate::convertFloat16ToFloat({static_cast<const Float16Bits*>(array.dataPointer()) + offset, count},
                                                        {output, count});
        } else {
            std::memcpy(output, static_cast<const float*>(array.dataPointer()) + offset, count * sizeof(float));
        }
        output += length;
    });
}

// Elements [start, start + count) in logical order, narrowed to float16.
void readFloat16(const MLMultiArray& array, std::int64_t start, std::int64_t count, Float16Bits* output) {
    array.forEachStorageRun(start, count, [&](std::int64_t offset, std::int64_t length) {
        const auto size = static_cast<std::size_t>(length);
        if (array.dataType() == MLMultiArrayDataType::float16) {
            // Float16 input is copied bit for bit; only float32 input is rounded.
            std::memcpy(output, static_cast<const Float16Bits*>(array.dataPointer()) + offset, size * sizeof(Float16Bits));
        } else {
            platform::accelerate::convertFloatToFloat16({static_cast<const float*>(array.dataPointer()) + offset, size},
                                                        {output, size});
        }
        output += length;
    });
}

// A cache larger than needed is accepted, and its surplus elements are never read.
void requireCache(const MLMultiArray& cache, const char* name, std::int64_t needed) {
    if (cache.count() < needed) {
        throw ChatterboxError::processingFailed(std::string(name) + " holds " + std::to_string(cache.count()) +
                                                " values, fewer than " + std::to_string(needed));
    }
}

}  // namespace

// The size is the logical element count, so padding between rows is left out: shape [2, 3] with
// strides [4, 1] gives 6 values.
std::vector<float> floatBuffer(const MLMultiArray& array) {
    requireUnitInnermostStride(array);
    requireFloat(array);
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    readFloats(array, 0, values.data());
    return values;
}

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // The cast does not check the range, so the value must fit 32 bits.
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

// Gives null when no feature has this name, so callers must test the result before using it.
std::shared_ptr<MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& outputs, const char* name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Copies layer i of the joined key and value arrays into the state tensors kv_k_i and kv_v_i. Both
// arrays are fully checked before the first write, so a bad one leaves the state untouched. The
// size of each state tensor is only tested on its turn, so that error can come after earlier
// tensors were filled.
void seedState(platform::coreml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV, std::int64_t layerCount,
               std::int64_t layerElements) {
    requireUnitInnermostStride(kvK);
    requireFloat(kvK);
    requireUnitInnermostStride(kvV);
    requireFloat(kvV);
    requireCache(kvK, "kv_k", layerCount * layerElements);
    requireCache(kvV, "kv_v", layerCount * layerElements);
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        for (const auto& entry : {std::pair{"kv_k_", &kvK}, std::pair{"kv_v_", &kvV}}) {
            const auto* cache = entry.second;
            const auto name = entry.first + std::to_string(layer);
            state.withMultiArray(name, [&](MLMultiArray& tensor) {
                auto* target = tensor.data<Float16Bits>();
                // Storage is measured in bytes and a float16 takes two, so 1000 bytes hold 500
                // values. The test must precede the copy, which does not check the target's size.
                if (static_cast<std::int64_t>(tensor.storageByteSize() / sizeof(Float16Bits)) < layerElements) {
                    throw ChatterboxError::processingFailed("state " + name + " holds fewer than " + std::to_string(layerElements) + " values");
                }
                // Layers lie one after another in the cache: with 100 elements per layer, layer 2
                // is read from elements 200 to 299. They land as one unbroken block from the start
                // of the tensor.
                readFloat16(*cache, layer * layerElements, layerElements, target);
            });
        }
    }
}

}  // namespace sonavox::ChatterboxMLSupport
