/*
 * Wraps a model in a new one that hands each prediction to a callback, along with a function that
 * runs the wrapped model. Control passes from the new model's program into the callback and, as
 * often as the callback likes, back through that function into the wrapped model.
 */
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
        // The function holds this program and the state by bare pointer, so the callback must not
        // keep it for use after the prediction returns.
        return around_(inputs, [this, state](const Features& changed) {
            const MLDictionaryFeatureProvider provider(changed);
            const auto outputs = state ? model_->prediction(provider, *state) : model_->prediction(provider);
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
    // The description has to be taken before `model` is moved away below. There, each argument
    // moves a different object, so their order of evaluation doesn't matter.
    if (!description) description = model->modelDescription();
    return std::make_shared<MLModel>(std::move(*description),
                                     std::make_shared<InterceptingProgram>(std::move(model), std::move(around)));
}

}  // namespace testsupport
