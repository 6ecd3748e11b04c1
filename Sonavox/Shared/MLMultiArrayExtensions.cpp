/*
 * Helpers around platform arrays and models: one reads the two end elements, one fills an array,
 * and two pass straight through to the platform. The fill treats the storage as one run of
 * elements only when its size proves there is no padding. Otherwise it goes through the array's
 * own indexing.
 */
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Sonavox/Shared/ANEMemoryUtils.hpp"

namespace sonavox {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

void prefetchToNeuralEngine(const MLMultiArray& array) {
    if (array.count() == 0) return;
    // volatile keeps the compiler from dropping reads whose result is unused.
    volatile double sink = array[0];
    sink = array[array.count() - 1];
    (void)sink;
}

void resetData(MLMultiArray& array, double value) {
    const auto elementSize = ANEMemoryUtils::getElementSize(array.dataType());
    const auto count = static_cast<size_t>(array.count());
    // 10 float32 elements need 40 bytes, so a storage of 64 counts as padded.
    const bool unpadded = array.dataPointer() && array.storageByteSize() == count * elementSize;
    if (unpadded) {
        if (value == 0) {
            // All-zero bytes mean 0 in the integer type and in the floating-point types alike,
            // float16 included.
            std::memset(array.dataPointer(), 0, array.storageByteSize());
            return;
        }
        switch (array.dataType()) {
        case MLMultiArrayDataType::int32: std::fill_n(array.data<std::int32_t>(), count, static_cast<std::int32_t>(value)); return;
        case MLMultiArrayDataType::float64: std::fill_n(array.data<double>(), count, value); return;
        case MLMultiArrayDataType::float32: std::fill_n(array.data<float>(), count, static_cast<float>(value)); return;
        // float16 has no bulk fill here and goes on to the element loop.
        case MLMultiArrayDataType::float16: break;
        }
    }
    for (std::int64_t i = 0; i < array.count(); ++i) array.set(i, value);
}

void copyData(MLMultiArray& destination, const MLMultiArray& source) { destination.copyElements(source); }

std::shared_ptr<platform::coreml::MLFeatureProvider> compatPrediction(const platform::coreml::MLModel& model,
                                                                      const platform::coreml::MLFeatureProvider& features,
                                                                      const platform::coreml::MLPredictionOptions& options) {
    return model.prediction(features, options);
}

}  // namespace sonavox
