#pragma once

#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// Touches the first and last element before a prediction; an empty array is left alone.
void prefetchToNeuralEngine(const platform::coreml::MLMultiArray& array);

// Sets every element to `value`: one fill when the storage holds no padding, else element by element.
void resetData(platform::coreml::MLMultiArray& array, double value);

// Copies the elements of `source`, an array of the same shape, in (`MLMultiArray::copyElements`).
void copyData(platform::coreml::MLMultiArray& destination, const platform::coreml::MLMultiArray& source);

std::shared_ptr<platform::coreml::MLFeatureProvider> compatPrediction(const platform::coreml::MLModel& model,
                                                                      const platform::coreml::MLFeatureProvider& features,
                                                                      const platform::coreml::MLPredictionOptions& options);

}  // namespace sonavox
