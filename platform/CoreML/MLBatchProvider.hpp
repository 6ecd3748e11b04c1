#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLPredictionOptions.hpp"

namespace platform::coreml {

// An ordered collection of feature providers: the inputs or outputs of a batch prediction.
class MLBatchProvider {
public:
    virtual ~MLBatchProvider() = default;
    virtual std::int64_t count() const = 0;
    // The provider at `index`, 0 <= index < count (fatal otherwise).
    virtual std::shared_ptr<MLFeatureProvider> features(std::int64_t index) const = 0;
};

class MLArrayBatchProvider final : public MLBatchProvider {
public:
    explicit MLArrayBatchProvider(std::vector<std::shared_ptr<MLFeatureProvider>> array);

    std::int64_t count() const override { return static_cast<std::int64_t>(array_.size()); }
    std::shared_ptr<MLFeatureProvider> features(std::int64_t index) const override;
    const std::vector<std::shared_ptr<MLFeatureProvider>>& array() const { return array_; }

private:
    std::vector<std::shared_ptr<MLFeatureProvider>> array_;
};

class MLModel;

// The batch prediction of `model`: one prediction per provider, in order; the first failure ends
// the batch with the error one prediction would give (a stateful model refuses it as it refuses a
// prediction without a state).
std::shared_ptr<MLArrayBatchProvider> predictions(const MLModel& model, const MLBatchProvider& inputs,
                                                  const MLPredictionOptions& options = {});

}  // namespace platform::coreml
