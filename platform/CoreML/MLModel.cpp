/*
 * Loads compiled models from disk, compiles packages into that form and runs predictions. load
 * reads the description, narrows it to one function when asked and pairs it with the TorchScript
 * program. Both prediction overloads end in predict, which validates the inputs, runs the program
 * and delivers results through the caller's backings where given. The tensors of an MLState carry
 * data from one call to the next, so its lock is held while a stateful prediction runs.
 */
#include "platform/CoreML/MLModel.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/CoreML/TorchProgram.hpp"

namespace platform::coreml {
namespace {

namespace fs = std::filesystem;

// For error messages: {1, 3} gives "1 x 3", and an empty shape gives "scalar".
std::string crossedShape(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? " x " : "") + std::to_string(shape[i]);
    return text.empty() ? "scalar" : text;
}

std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    // A failed open shows up here, since it leaves the stream in a failed state. An empty file
    // passes and returns an empty string, which the JSON parser then refuses.
    if (!stream) throw MLModelError(MLModelError::Code::io, "cannot read " + path.string());
    return contents.str();
}

MLModelDescription readDescription(const fs::path& model) {
    if (!fs::is_directory(model)) {
        throw MLModelError(MLModelError::Code::io, "no compiled model at " + model.string());
    }
    const auto descriptionFile = model / "coremldata.bin";
    const auto programFile = model / "model.pt";
    if (!fs::exists(descriptionFile)) {
        throw MLModelError(MLModelError::Code::io, "compiled model " + model.string() + " has no coremldata.bin");
    }
    const bool hasProgram = fs::exists(programFile);
    // Tested before the description is parsed, so that a folder in this other format gets the
    // unsupported-format error whatever its coremldata.bin holds, and not a complaint about
    // corrupt JSON.
    if (!hasProgram && (fs::exists(model / "model.mil") || fs::exists(model / "model.espresso.net"))) {
        throw MLModelError(MLModelError::Code::unsupportedModelFormat,
                           "model format not supported: " + model.string() +
                               " holds a Core ML program; only compiled models with a TorchScript program (model.pt) run here");
    }
    auto description = MLModelDescription::fromJSON(readFile(descriptionFile));
    if (!hasProgram) {
        throw MLModelError(MLModelError::Code::io, "compiled model " + model.string() + " has no model.pt");
    }
    return description;
}

// A half-open range of addresses: end is one past the last byte, so [0, 16) and [16, 32) touch
// without overlapping.
struct StorageSpan {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// The bytes an array's elements occupy, for strides that are not negative.
StorageSpan storageSpan(const MLMultiArray& array) {
    const auto base = reinterpret_cast<std::uintptr_t>(array.dataPointer());
    return {base, base + array.storageByteSize()};
}

bool overlap(const StorageSpan& a, const StorageSpan& b) { return a.begin < b.end && b.begin < a.end; }

// Row-major order, padding allowed: each axis steps over the whole extent of the axes inside it,
// so no two elements share storage and no stride runs backwards.
bool elementsLieApart(const MLMultiArray& array) {
    // The largest offset reachable through the axes visited so far, innermost first. Shape {2, 3}
    // with strides {4, 1} reaches 2 after the inner axis, and 4 > 2 passes. With strides {2, 1}
    // the test 2 <= 2 fails, because element (1, 0) would lie on element (0, 2).
    std::int64_t innerReach = 0;
    for (size_t i = array.shape().size(); i-- > 0;) {
        // An axis of length 0 or 1 is not stepped along, so its stride may hold any value.
        if (array.shape()[i] <= 1) continue;
        if (array.strides()[i] <= innerReach) return false;
        innerReach += array.strides()[i] * (array.shape()[i] - 1);
    }
    return true;
}

// Whether the program may write the backings itself: each names an array output of its data
// type, and no two of them share storage.
bool backingsFitOutputs(const MLModelDescription& description,
                        const std::map<std::string, std::shared_ptr<MLMultiArray>>& backings) {
    // One unsuitable backing rejects the whole set; predict then lets the program allocate its
    // outputs and copies them over, and reports unknown names itself.
    for (auto entry = backings.begin(); entry != backings.end(); ++entry) {
        const auto& [outputName, backing] = *entry;
        const auto feature = std::ranges::find(description.outputs, outputName, &MLFeatureDescription::name);
        if (feature == description.outputs.end() || feature->type != MLFeatureType::multiArray ||
            !feature->multiArrayConstraint || feature->multiArrayConstraint->dataType != backing->dataType() ||
            !elementsLieApart(*backing)) {
            return false;
        }
        const auto span = storageSpan(*backing);  // strides checked above
        // Starting after entry compares a pair once. The other array's strides may not have been
        // tested yet, but its own turn does that, so a backing with a negative stride still makes
        // the result false.
        for (auto other = std::next(entry); other != backings.end(); ++other) {
            if (overlap(span, storageSpan(*other->second))) return false;
        }
    }
    return true;
}

std::string functionNames(const MLModelDescription& description) {
    std::string text;
    for (const auto& [name, function] : description.functions) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// A state serves every model whose states it holds under the same names, types and shapes: the
// functions of one multi-function model share one.
void checkState(const MLModelDescription& description, const MLState& state) {
    for (const auto& feature : description.states) {
        const auto tensor = state.tensor(feature.name);
        // Dereferenced unchecked: MLModelDescription::fromJSON refuses a state without an array
        // constraint, and a description built by hand must keep to the same rule.
        const auto& constraint = *feature.multiArrayConstraint;
        if (tensor->dataType() != constraint.dataType || tensor->shape() != constraint.shape) {
            throw MLModelError(MLModelError::Code::featureType,
                               "state \"" + feature.name + "\" holds " + name(tensor->dataType()) + " " +
                                   shapeText(tensor->shape()) + ", the model keeps " + name(constraint.dataType) + " " +
                                   shapeText(constraint.shape));
        }
    }
}

fs::path freshTemporaryFolder() {
    std::random_device device;
    std::mt19937_64 generator(device());
    for (;;) {
        const auto candidate = fs::temp_directory_path() / ("sonavox-compiled-" + std::to_string(generator()));
        // create_directory returns false when the directory already exists, so a name in use leads
        // to another draw and a folder is not shared between two compilations. Other failures
        // throw and end the loop.
        if (fs::create_directory(candidate)) return candidate;
    }
}

}  // namespace

MLModel::MLModel(MLModelDescription description, std::shared_ptr<const MLModelProgram> program,
                 MLModelConfiguration configuration)
    : description_(std::move(description)), program_(std::move(program)), configuration_(std::move(configuration)) {}

std::shared_ptr<MLModel> MLModel::load(const fs::path& compiledModel, const MLModelConfiguration& configuration) {
    auto description = readDescription(compiledModel);
    std::string method = "forward";
    if (configuration.functionName) {
        const auto& function = *configuration.functionName;
        // A single-function model has an empty function map, so any name comes back empty here and
        // is refused below.
        auto selected = description.function(function);
        if (!selected) {
            throw MLModelError(MLModelError::Code::parameters,
                               "function \"" + function + "\" of " + compiledModel.string() + ": " +
                                   (description.functions.empty() ? "a single-function model has no functions to choose from"
                                                                  : "no such function (it has " + functionNames(description) + ")"));
        }
        // From here on the description covers the chosen function alone, with the model's shared
        // states and an empty function map. The program must be loaded after this step, as it is
        // given this description together with the method name.
        description = std::move(*selected);
        method = function;
    } else if (!description.functions.empty()) {
        throw MLModelError(MLModelError::Code::parameters, compiledModel.string() +
                                                               " is a multi-function model: choose one of its functions (" +
                                                               functionNames(description) + ")");
    }
    auto program = loadTorchProgram(compiledModel / "model.pt", description, method,
                                    configuration.optimizationHints.specializationStrategy ==
                                        MLSpecializationStrategy::fastPrediction);
    return std::make_shared<MLModel>(std::move(description), std::move(program), configuration);
}

fs::path MLModel::compileModel(const fs::path& package) {
    if (!fs::is_directory(package)) throw MLModelError(MLModelError::Code::io, "no model package at " + package.string());
    // Parsed before the temporary folder is made, so a corrupt description leaves nothing behind
    // to delete.
    const auto description = MLModelDescription::fromJSON(readFile(package / "coremldata.bin"));
    const auto sourceFile = package / "model.ts";
    if (!fs::exists(sourceFile)) {
        throw MLModelError(MLModelError::Code::io, "model package " + package.string() + " has no model.ts");
    }
    std::vector<std::pair<std::string, fs::path>> submodules;
    if (fs::is_directory(package / "submodules")) {
        for (const auto& entry : fs::directory_iterator(package / "submodules")) {
            if (entry.path().extension() == ".pt") submodules.emplace_back(entry.path().stem().string(), entry.path());
        }
    }
    const auto folder = freshTemporaryFolder();
    // loadCompiledCopy deletes the parent of the returned path. The compiled model must therefore
    // stay exactly one level below its own temporary folder, or that cleanup would remove the
    // wrong directory.
    const auto compiled = folder / (package.stem().string() + ".mlmodelc");
    try {
        fs::create_directories(compiled);
        compileTorchProgram(readFile(sourceFile), submodules, compiled / "model.pt");
    } catch (...) {
        // The error_code overload does not throw for a file system error, so a failed cleanup does
        // not replace the compile error rethrown below.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    // Written from the parsed description and not copied from the package, so defaults become
    // explicit: a feature without a type is stored as "multiArray". Keys that the parser does not
    // read are lost.
    std::ofstream(compiled / "coremldata.bin") << description.toJSON();
    return compiled;
}

std::shared_ptr<MLState> MLModel::makeState() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> tensors;
    for (const auto& state : description_.states) {
        const auto& constraint = state.multiArrayConstraint;
        // Every call allocates new tensors, so states made by separate calls are independent.
        tensors.emplace(state.name, std::make_shared<MLMultiArray>(constraint->shape, constraint->dataType));
    }
    return std::make_shared<MLState>(std::move(tensors));
}

std::map<std::string, MLFeatureValue> MLModel::validatedInputs(const MLFeatureProvider& input) const {
    std::map<std::string, MLFeatureValue> inputs;
    // The description drives the loop: features the model does not describe are ignored, and an
    // absent optional one is left out of the result, so the program has to cope with its absence.
    for (const auto& feature : description_.inputs) {
        auto value = input.featureValue(feature.name);
        if (!value) {
            if (feature.isOptional) continue;
            throw MLModelError(MLModelError::Code::featureType, "required input feature \"" + feature.name + "\" is missing");
        }
        if (value->type() != feature.type) {
            throw MLModelError(MLModelError::Code::featureType, "input feature \"" + feature.name + "\" is a " +
                                                                     name(value->type()) + ", the model takes a " +
                                                                     name(feature.type));
        }
        if (const auto array = value->multiArrayValue()) {
            // Present for array features read from JSON, since featureFromJSON fills it in for
            // that type.
            const auto& constraint = *feature.multiArrayConstraint;
            if (array->dataType() != constraint.dataType) {
                throw MLModelError(MLModelError::Code::featureType, "input feature \"" + feature.name + "\" holds " +
                                                                         name(array->dataType()) + ", the model takes " +
                                                                         name(constraint.dataType));
            }
            // The message shows the default shape even when the constraint is a range or a list,
            // so a refused shape is not necessarily wrong just for differing from it.
            if (!constraint.accepts(array->shape())) {
                throw MLModelError(MLModelError::Code::featureType,
                                   "input feature \"" + feature.name + "\" has shape " + crossedShape(array->shape()) +
                                       ", which the model does not accept (" + crossedShape(constraint.shape) + ")");
            }
        }
        inputs.emplace(feature.name, std::move(*value));
    }
    return inputs;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input,
                                                       const MLPredictionOptions& options) const {
    if (!description_.states.empty()) {
        throw MLModelError(MLModelError::Code::generic, "this model is stateful: predict with a state");
    }
    return predict(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                                       const MLPredictionOptions& options) const {
    // Held until predict has returned, which covers the state check, the run and the copying into
    // backings. Predictions that share a state must not interleave, as each continues from the
    // tensors the previous one left.
    const auto exclusive = state.lock();
    return predict(input, &state, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::predict(const MLFeatureProvider& input, MLState* state,
                                                    const MLPredictionOptions& options) const {
    const auto inputs = validatedInputs(input);
    if (state) checkState(description_, *state);
    const auto& backings = options.outputBackings;
    // Direct writing needs a stateless call and backings that all fit. In the other cases the
    // program makes its own outputs and the loop below copies them.
    auto outputs = !state && !backings.empty() && backingsFitOutputs(description_, backings)
                       ? program_->predictInto(inputs, backings)
                       : program_->predict(inputs, state);
    for (const auto& [outputName, backing] : backings) {
        const auto found = outputs.find(outputName);
        // An unknown name is noticed after the program has run, and backings earlier in name order
        // may already hold new results when this throws.
        if (found == outputs.end()) {
            throw MLModelError(MLModelError::Code::parameters, "output backing for unknown output \"" + outputName + "\"");
        }
        const auto computed = found->second.multiArrayValue();
        // The same object means the program wrote straight into the backing, so there is nothing
        // to copy.
        if (computed == backing) continue;
        // Shapes must be equal, not merely hold the same number of elements: {2, 3} is refused for
        // an output of {3, 2}.
        if (!computed || computed->shape() != backing->shape()) {
            throw MLModelError(MLModelError::Code::parameters,
                               "output backing of \"" + outputName + "\" has shape " + crossedShape(backing->shape()) +
                                   ", the output has " + (computed ? crossedShape(computed->shape()) : "no array"));
        }
        backing->copyElements(*computed);
        // The result now refers to the caller's array, and the array the program made is released
        // from it.
        found->second = MLFeatureValue(backing);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

}  // namespace platform::coreml
