#pragma once

#include <filesystem>
#include <memory>

#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLModelDescription.hpp"
#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/MLModelProgram.hpp"
#include "platform/CoreML/MLPredictionOptions.hpp"
#include "platform/CoreML/MLState.hpp"

namespace platform::coreml {

// A loaded model. A compiled model is a folder NAME.mlmodelc holding "coremldata.bin" (the
// description, as JSON) and "model.pt" (a TorchScript module whose forward takes the inputs,
// then the states, in described order, and returns the outputs, then the new states).
// One model object serves predictions from several threads at once.
class MLModel {
public:
    MLModel(MLModelDescription description, std::shared_ptr<const MLModelProgram> program,
            MLModelConfiguration configuration = {});

    static std::shared_ptr<MLModel> load(const std::filesystem::path& compiledModel,
                                         const MLModelConfiguration& configuration = {});

    // Turns a package folder NAME.mlpackage ("coremldata.bin", the TorchScript source "model.ts",
    // and any "submodules/NAME.pt" the source uses as self.NAME) into a compiled NAME.mlmodelc
    // in a fresh temporary folder, and returns its path.
    static std::filesystem::path compileModel(const std::filesystem::path& package);

    const MLModelDescription& modelDescription() const { return description_; }
    const MLModelConfiguration& configuration() const { return configuration_; }

    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                  const MLPredictionOptions& options = {}) const;

    // Zero-filled state tensors of the described shapes and types.
    std::shared_ptr<MLState> makeState() const;

private:
    std::shared_ptr<MLFeatureProvider> predict(const MLFeatureProvider& input, MLState* state,
                                               const MLPredictionOptions& options) const;
    std::map<std::string, MLFeatureValue> validatedInputs(const MLFeatureProvider& input) const;

    MLModelDescription description_;
    std::shared_ptr<const MLModelProgram> program_;
    MLModelConfiguration configuration_;
};

}  // namespace platform::coreml
