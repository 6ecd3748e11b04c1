#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreML/MLModel.hpp"

namespace testsupport {

// Builds tiny models for tests. Describe the features, then either give TorchScript source and
// write a compiled model folder (the real loading and prediction road), or give a C++ body and
// get a scripted in-process model (to record inputs or fail on demand).
//
//   auto folder = FixtureModel("Doubler")
//       .input("x", MLMultiArrayDataType::float32, {1, 4})
//       .output("y", MLMultiArrayDataType::float32, {1, 4})
//       .source("def forward(self, x):\n    return x * 2\n")
//       .write(directory.path());           // directory/Doubler.mlmodelc
//
// A multi-function model names each function before its inputs and outputs; its source defines
// one method per function (taking the function's inputs, then the states) and its states are
// declared once for all:
//
//   FixtureModel("Counter")
//       .state("count", MLMultiArrayDataType::float32, {1})
//       .function("add").input("x", ...).output("total", ...)
//       .function("read").input("unused", ...).output("total", ...)
//       .source("def add(self, x, count): ...\ndef read(self, unused, count): ...\n")
class FixtureModel {
public:
    using DataType = platform::coreml::MLMultiArrayDataType;
    using Features = std::map<std::string, platform::coreml::MLFeatureValue>;
    using Body = std::function<Features(const Features& inputs, platform::coreml::MLState* state)>;

    explicit FixtureModel(std::string name);

    // The inputs and outputs declared after this belong to function `name`.
    FixtureModel& function(const std::string& name);
    FixtureModel& input(const std::string& name, DataType dataType, std::vector<std::int64_t> shape);
    // An input whose dimensions may vary within inclusive bounds (upper -1: unbounded).
    FixtureModel& rangedInput(const std::string& name, DataType dataType, std::vector<std::int64_t> shape,
                              std::vector<std::pair<std::int64_t, std::int64_t>> ranges);
    FixtureModel& scalarInput(const std::string& name, platform::coreml::MLFeatureType type);
    FixtureModel& output(const std::string& name, DataType dataType, std::vector<std::int64_t> shape);
    FixtureModel& state(const std::string& name, DataType dataType, std::vector<std::int64_t> shape);
    FixtureModel& metadata(const std::string& key, const std::string& value);
    FixtureModel& submodule(const std::string& name, const std::filesystem::path& torchScriptFile);
    FixtureModel& source(std::string torchScript);
    // Extra files a real compiled model holds, for code that checks for them ("model.mil", ...).
    FixtureModel& extraFile(const std::string& relativePath, const std::string& contents = "");

    const platform::coreml::MLModelDescription& description() const { return description_; }

    // Writes folder/NAME.mlmodelc and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder) const;
    // Writes the uncompiled package folder/NAME.mlpackage ("coremldata.bin", the TorchScript
    // source "model.ts", "submodules/") and returns its path: what a model set holds when a
    // loader must compile a model itself. Extra files go into compiled folders only.
    std::filesystem::path writePackage(const std::filesystem::path& folder) const;
    // Writes and loads in one step.
    std::shared_ptr<platform::coreml::MLModel> load(const std::filesystem::path& folder,
                                                    const platform::coreml::MLModelConfiguration& configuration = {}) const;
    // A model that runs `body` for each prediction; of a multi-function model, the model of the
    // named function.
    std::shared_ptr<platform::coreml::MLModel> scripted(Body body, const std::string& function = {}) const;

private:
    std::vector<platform::coreml::MLFeatureDescription>& inputs();
    std::vector<platform::coreml::MLFeatureDescription>& outputs();

    std::string name_;
    std::string function_;
    platform::coreml::MLModelDescription description_;
    std::string source_;
    std::vector<std::pair<std::string, std::filesystem::path>> submodules_;
    std::map<std::string, std::string> extraFiles_;
};

}  // namespace testsupport
