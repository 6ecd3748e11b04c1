#include "tests/support/InterceptedModel.hpp"

#include "platform/CoreML/MLState.hpp"

namespace testsupport {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLState;

class InterceptingProgram final : public platform::coreml::MLModelProgram {
public:
    InterceptingProgram(std::shared_ptr<const MLModel> model, Interception around)
        : model_(std::move(model)), around_(std::move(around)) {}

    Features predict(const Features& inputs, MLState* state) const override {
        return around_(inputs, [this, state](const Features& changed) {
            const MLDictionaryFeatureProvider provider(changed);
            std::shared_ptr<platform::coreml::MLFeatureProvider> outputs;
            if (state) {
                // The caller holds the state's lock for this prediction: hand its tensors on in a
                // state of their own.
                std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> tensors;
                for (const auto& feature : model_->modelDescription().states) {
                    tensors.emplace(feature.name, state->tensor(feature.name));
                }
                MLState shared(std::move(tensors));
                outputs = model_->prediction(provider, shared);
            } else {
                outputs = model_->prediction(provider);
            }
            Features values;
            for (const auto& name : outputs->featureNames()) values.emplace(name, *outputs->featureValue(name));
            return values;
        });
    }

private:
    std::shared_ptr<const MLModel> model_;
    Interception around_;
};

}  // namespace

std::shared_ptr<MLModel> interceptedModel(std::shared_ptr<const MLModel> model, Interception around,
                                          std::optional<platform::coreml::MLModelDescription> description) {
    if (!description) description = model->modelDescription();
    return std::make_shared<MLModel>(std::move(*description),
                                     std::make_shared<InterceptingProgram>(std::move(model), std::move(around)));
}

}  // namespace testsupport
