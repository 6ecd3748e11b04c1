/*
 * Collects a model's description, source and files through chained calls, then turns them into a
 * model on disk or in memory. The road over the disk runs from `load` through `write` to
 * `writePackage`, and compiles the package on the way; `scripted` skips all files and wraps a C++
 * body instead. Inputs and outputs go to the function named last, so the order of the calls
 * matters. The finishing methods are const, so one builder can produce several models.
 */
#include "tests/support/FixtureModel.hpp"

#include <fstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

using namespace platform::coreml;
namespace fs = std::filesystem;

MLFeatureDescription arrayFeature(const std::string& name, MLFeatureType type, MLMultiArrayDataType dataType,
                                  std::vector<std::int64_t> shape) {
    MLMultiArrayConstraint constraint;
    constraint.shape = std::move(shape);
    constraint.dataType = dataType;
    return {name, type, false, constraint};
}

// Hands each prediction to the body and returns what it gives. An exception from the body reaches
// the caller, which lets a test make a prediction fail.
class ScriptedProgram final : public MLModelProgram {
public:
    explicit ScriptedProgram(FixtureModel::Body body) : body_(std::move(body)) {}

    std::map<std::string, MLFeatureValue> predict(const std::map<std::string, MLFeatureValue>& inputs,
                                                  MLState* state) const override {
        return body_(inputs, state);
    }

private:
    FixtureModel::Body body_;
};

}  // namespace

FixtureModel::FixtureModel(std::string name) : name_(std::move(name)) {}

// Before the first call of `function` the features belong to the model itself, afterwards to the
// current function's entry.
std::vector<MLFeatureDescription>& FixtureModel::inputs() {
    return function_.empty() ? description_.inputs : description_.functions[function_].inputs;
}

std::vector<MLFeatureDescription>& FixtureModel::outputs() {
    return function_.empty() ? description_.outputs : description_.functions[function_].outputs;
}

FixtureModel& FixtureModel::function(const std::string& name) {
    function_ = name;
    // The bare subscript creates the entry, so a function without any features is still part of
    // the description.
    description_.functions[name];
    return *this;
}

FixtureModel& FixtureModel::input(const std::string& name, DataType dataType, std::vector<std::int64_t> shape) {
    inputs().push_back(arrayFeature(name, MLFeatureType::multiArray, dataType, std::move(shape)));
    return *this;
}

FixtureModel& FixtureModel::rangedInput(const std::string& name, DataType dataType, std::vector<std::int64_t> shape,
                                        std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
    auto feature = arrayFeature(name, MLFeatureType::multiArray, dataType, std::move(shape));
    // `ranges` holds one pair per dimension, in the order of `shape`: for shape {1, 4}, the ranges
    // {1, 1} and {1, -1} fix the first dimension and leave the second open upwards from 1.
    feature.multiArrayConstraint->shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
    feature.multiArrayConstraint->shapeConstraint.sizeRangeForDimension = std::move(ranges);
    inputs().push_back(std::move(feature));
    return *this;
}

FixtureModel& FixtureModel::scalarInput(const std::string& name, MLFeatureType type) {
    inputs().push_back({name, type, false, std::nullopt});
    return *this;
}

FixtureModel& FixtureModel::output(const std::string& name, DataType dataType, std::vector<std::int64_t> shape) {
    outputs().push_back(arrayFeature(name, MLFeatureType::multiArray, dataType, std::move(shape)));
    return *this;
}

FixtureModel& FixtureModel::state(const std::string& name, DataType dataType, std::vector<std::int64_t> shape) {
    // States go to the model as a whole even after `function`, since all functions share them.
    description_.states.push_back(arrayFeature(name, MLFeatureType::state, dataType, std::move(shape)));
    return *this;
}

FixtureModel& FixtureModel::metadata(const std::string& key, const std::string& value) {
    description_.metadata[key] = value;
    return *this;
}

FixtureModel& FixtureModel::submodule(const std::string& name, const fs::path& torchScriptFile) {
    submodules_.emplace_back(name, torchScriptFile);
    return *this;
}

FixtureModel& FixtureModel::source(std::string torchScript) {
    source_ = std::move(torchScript);
    return *this;
}

FixtureModel& FixtureModel::extraFile(const std::string& relativePath, const std::string& contents) {
    extraFiles_[relativePath] = contents;
    return *this;
}

fs::path FixtureModel::writePackage(const fs::path& folder) const {
    const auto package = folder / (name_ + ".mlpackage");
    // A package left by an earlier call goes first, so none of its submodules remain.
    fs::remove_all(package);
    fs::create_directories(package / "submodules");
    // Each unnamed stream closes at the end of its statement, so the file is complete before
    // anything compiles the package.
    std::ofstream(package / "coremldata.bin") << description_.toJSON();
    std::ofstream(package / "model.ts") << source_;
    // `copy_file` throws when the source is missing or the target exists, so two submodules cannot
    // share a name.
    for (const auto& [name, file] : submodules_) fs::copy_file(file, package / "submodules" / (name + ".pt"));
    return package;
}

fs::path FixtureModel::write(const fs::path& folder) const {
    const TemporaryDirectory staging;
    const auto package = writePackage(staging.path());

    const auto compiled = MLModel::compileModel(package);
    const auto destination = folder / (name_ + ".mlmodelc");
    fs::create_directories(destination.parent_path());
    // Without this, files of an earlier model would stay behind, and the copy would throw on the
    // first file that already exists.
    fs::remove_all(destination);
    fs::copy(compiled, destination, fs::copy_options::recursive);
    // Deletes the folder around the compiled model as well, so this relies on `compileModel`
    // giving each result a parent folder that holds nothing else of value.
    fs::remove_all(compiled.parent_path());
    // Written after the copy, so an extra file replaces a compiled one at the same path. A path
    // such as "a/b.bin" gets its folder "a" first.
    for (const auto& [relativePath, contents] : extraFiles_) {
        fs::create_directories((destination / relativePath).parent_path());
        std::ofstream(destination / relativePath) << contents;
    }
    return destination;
}

std::shared_ptr<MLModel> FixtureModel::load(const fs::path& folder, const MLModelConfiguration& configuration) const {
    // Every call writes the model anew, replacing the one of the same name in `folder`.
    return MLModel::load(write(folder), configuration);
}

std::shared_ptr<MLModel> FixtureModel::scripted(Body body, const std::string& function) const {
    // Works on a copy, so the builder keeps its own description. With a function name, `value()`
    // throws when the description has nothing to give for it.
    auto description = function.empty() ? description_ : description_.function(function).value();
    return std::make_shared<MLModel>(std::move(description), std::make_shared<ScriptedProgram>(std::move(body)));
}

}  // namespace testsupport
