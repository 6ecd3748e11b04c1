/*
 * Wraps a list of feature providers as a batch and runs a model over such a batch one item after
 * another on the calling thread.
 */
#include "platform/CoreML/MLBatchProvider.hpp"

#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace platform::coreml {

MLArrayBatchProvider::MLArrayBatchProvider(std::vector<std::shared_ptr<MLFeatureProvider>> array)
    : array_(std::move(array)) {
    // Checks the member, because the parameter has already been moved from.
    for (const auto& provider : array_) foundation::precondition(provider != nullptr, "a batch of missing providers");
}

std::shared_ptr<MLFeatureProvider> MLArrayBatchProvider::features(std::int64_t index) const {
    // Must come before the cast, which would turn -1 into a huge index.
    foundation::precondition(index >= 0 && index < count(), "batch index out of range");
    return array_[static_cast<std::size_t>(index)];
}

std::shared_ptr<MLArrayBatchProvider> predictions(const MLModel& model, const MLBatchProvider& inputs,
                                                  const MLPredictionOptions& options) {
    std::vector<std::shared_ptr<MLFeatureProvider>> outputs;
    outputs.reserve(static_cast<std::size_t>(inputs.count()));
    // An exception here discards the outputs gathered so far.
    for (std::int64_t i = 0; i < inputs.count(); ++i) outputs.push_back(model.prediction(*inputs.features(i), options));
    return std::make_shared<MLArrayBatchProvider>(std::move(outputs));
}

}  // namespace platform::coreml
