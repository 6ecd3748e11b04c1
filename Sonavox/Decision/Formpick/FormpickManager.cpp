/*
 * Loads a classifier model, checks its interface and scores questions with it. Both load functions
 * end in the constructor, which runs validateModel, so no manager exists around a model with other
 * inputs or output shapes. A score then goes from FormpickInput through three int32 arrays to the
 * prediction, and from two float32 arrays through FormpickOutput to the result. The shapes
 * declared at the top serve both the validation and the arrays, which keeps the two in step.
 */
#include "Sonavox/Decision/Formpick/FormpickManager.hpp"

#include <array>
#include <set>

#include "Sonavox/Decision/Formpick/FormpickError.hpp"
#include "Sonavox/Decision/Formpick/FormpickInput.hpp"
#include "Sonavox/Decision/Formpick/FormpickOutput.hpp"
#include "Sonavox/Decision/Formpick/FormpickPackage.hpp"
#include "Sonavox/ModelNames/EnhancementModelNames.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLFeatureDescription;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const std::vector<std::int64_t> contextShape{1, FormpickManager::contextByteLimit};
const std::vector<std::int64_t> optionShape{1, FormpickManager::maximumOptions, FormpickManager::optionByteLimit};
const std::vector<std::int64_t> maskShape{1, FormpickManager::maximumOptions};
const std::vector<std::int64_t> outputShape{1, FormpickManager::maximumOptions};

bool isArray(const MLFeatureDescription& feature, MLMultiArrayDataType dataType, const std::vector<std::int64_t>& shape) {
    return feature.type == MLFeatureType::multiArray && feature.multiArrayConstraint &&
           feature.multiArrayConstraint->dataType == dataType && feature.multiArrayConstraint->shape == shape;
}

// N must equal the product of the shape, because the values are copied flat in row order: 1 × 32 ×
// 96 takes the 3072 option ids, with option 1 starting at element 96.
template <std::size_t N>
std::shared_ptr<MLMultiArray> inputArray(const std::array<std::int32_t, N>& values, const std::vector<std::int64_t>& shape) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), array->data<std::int32_t>());
    return array;
}

// The shape is checked again on the actual result, before the copy into a buffer of exactly 32
// floats relies on it.
std::vector<float> readOutput(const platform::coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto array = outputs.multiArray(name);
    if (!array || array->dataType() != MLMultiArrayDataType::float32 || array->shape() != outputShape) {
        throw FormpickError::invalidOutput(name + " must be float32 [1, 32]");
    }
    std::vector<float> values(FormpickManager::maximumOptions);
    array->readFloats(0, values);
    return values;
}

}  // namespace

// The model must not be null, as validation dereferences it; it is read through the member because
// the parameter has already been moved from.
FormpickManager::FormpickManager(std::shared_ptr<MLModel> model) : model_(std::move(model)) {
    validateModel(*model_);
}

void FormpickManager::validateModel(const MLModel& model) {
    const auto inputs = model.modelDescription().inputDescriptionsByName();
    std::set<std::string> names;
    for (const auto& [name, feature] : inputs) names.insert(name);
    // The names must match exactly, so an extra input is refused as well as a missing one, and the
    // lookups with at() below cannot fail.
    if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"}) {
        throw FormpickError::invalidModel("Unexpected input names");
    }
    for (const auto& [name, shape] : {std::pair{"context_ids", contextShape}, std::pair{"option_ids", optionShape},
                                      std::pair{"option_mask", maskShape}}) {
        if (!isArray(inputs.at(name), MLMultiArrayDataType::int32, shape)) {
            throw FormpickError::invalidModel(std::string("Unexpected shape or type for ") + name);
        }
    }
    // Outputs are looked up by name, so a model may have others besides these two.
    const auto outputs = model.modelDescription().outputDescriptionsByName();
    for (const std::string name : {"logits", "probabilities"}) {
        const auto found = outputs.find(name);
        if (found == outputs.end() || !isArray(found->second, MLMultiArrayDataType::float32, outputShape)) {
            throw FormpickError::invalidModel("Unexpected shape or type for " + name);
        }
    }
}

FormpickResult FormpickManager::score(const std::string& context, const std::vector<std::string>& options,
                                      std::stop_token stop) const {
    // The only look at the token: a stop requested during the prediction does not interrupt it
    // here.
    platform::concurrency::checkCancellation(stop);
    const FormpickInput input(context, options);
    const platform::coreml::MLDictionaryFeatureProvider features({
        {"context_ids", inputArray(input.contextIds, contextShape)},
        {"option_ids", inputArray(input.optionIds, optionShape)},
        {"option_mask", inputArray(input.optionMask, maskShape)},
    });
    const auto outputs = model_->prediction(features);
    const auto logits = readOutput(*outputs, "logits");
    const auto probabilities = readOutput(*outputs, "probabilities");
    // The option count goes along because both vectors hold 32 values whatever the question: with
    // 3 options, indices 3 to 31 belong to rows whose mask is 0.
    FormpickOutput output(logits, probabilities, static_cast<int>(options.size()));
    return {output.selectedIndex,
            options[output.selectedIndex],
            std::move(output.probabilities),
            std::move(output.rawProbabilities),
            std::move(output.logits),
            input.contextWasTruncated,
            input.truncatedOptionIndices};
}

FormpickManager FormpickManager::load(const std::optional<fs::path>& cacheDirectory,
                                      MLComputeUnits computeUnits, DownloadProgressHandler progressHandler) {
    const std::string modelFile(ModelNames::Formpick::modelFile);
    const auto directory = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    auto models = ModelHub::loadModels(Repo::formpick, {modelFile}, directory, computeUnits, std::nullopt,
                                       DownloadConfig::default_, std::move(progressHandler));
    // A null entry counts as missing, since the constructor would dereference it.
    const auto found = models.find(modelFile);
    if (found == models.end() || !found->second) {
        throw FormpickError::invalidModel("Downloaded model is missing " + modelFile);
    }
    return FormpickManager(found->second);
}

FormpickManager FormpickManager::load(const platform::network::URL& from,
                                      MLComputeUnits computeUnits) {
    if (!from.isFileURL()) throw FormpickError::invalidModel("A local file URL is required");
    const fs::path path(from.path());
    const auto name = from.lastPathComponent();
    // Only the text after the last dot counts, compared with case: "a.b.mlpackage" is a package,
    // while "a.MLPACKAGE" or a name without a dot reaches the final throw.
    const auto dot = name.rfind('.');
    const auto extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    if (extension == "mlpackage") {
        // The prepared package has to last until compilation has read it, and cleanup then runs on
        // success and failure alike.
        const auto package = FormpickPackage::prepare(path);
        fs::path compiled;
        try {
            compiled = MLModel::compileModel(package.url);
        } catch (...) {
            package.cleanup();
            // Rethrown unchanged, so the caller sees the compiler's own error.
            throw;
        }
        package.cleanup();
        // Loading works from the compiled model, so the prepared package can already be gone.
        return FormpickManager(platform::coreml::loadCompiledCopy(compiled, configuration));
    }
    if (extension == "mlmodelc") return FormpickManager(MLModel::load(path, configuration));
    throw FormpickError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

}  // namespace sonavox
