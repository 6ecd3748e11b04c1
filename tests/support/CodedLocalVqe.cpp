/*
 * Makes echo-removal models whose output is plain arithmetic, so a test can predict each sample.
 * One helper declares the interface, intact or with a chosen fault, and the three public methods
 * give it a body: source text for a bundle on disk, a C++ function in process, or a function that
 * throws. Both working bodies compute the same delay line, so a change to one has to be made in
 * the other. The delay lives only in "in_h" and "out_h", which the caller carries from call to
 * call.
 */
#include "tests/support/CodedLocalVqe.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavox/ModelNames/EnhancementModelNames.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace testsupport {
namespace {

using platform::coreml::MLMultiArray;
using DataType = platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t stateSamples = 256;

// "out_h" is left out for two faults: stateWithoutOutput, which still declares "in_h", and
// noState, which declares neither. The sample count is doubled for "enhanced" too, so the model
// stays consistent in itself and differs only from the size asked for.
FixtureModel description(const std::string& name, std::int64_t samples, CodedLocalVqe::Fault fault) {
    using Fault = CodedLocalVqe::Fault;
    const auto n = fault == Fault::twiceTheSamples ? 2 * samples : samples;
    FixtureModel model(name);
    model.input("mic", DataType::float32, {1, 1, n});
    if (fault != Fault::noReference) model.input("ref", DataType::float32, {1, 1, n});
    if (fault != Fault::noState) model.input("in_h", DataType::float32, {1, 1, stateSamples});
    model.output("enhanced", DataType::float32, {1, 1, n});
    if (fault == Fault::none || fault == Fault::noReference || fault == Fault::twiceTheSamples) {
        model.output("out_h", DataType::float32, {1, 1, stateSamples});
    }
    return model;
}

// Spreads the values over every second element and fills the gaps with 1e9, so a reader that
// ignores the strides gets huge samples instead of a nearly right result. For values a, b the
// storage is a, 1e9, b, 1e9. The deleter passed along must stay delete[] to match the allocation.
std::shared_ptr<MLMultiArray> stridedArray(const std::vector<float>& values) {
    const auto n = static_cast<std::int64_t>(values.size());
    auto* storage = new float[2 * values.size()];
    for (std::size_t i = 0; i < values.size(); ++i) {
        storage[2 * i] = values[i];
        storage[2 * i + 1] = 1e9F;
    }
    return std::make_shared<MLMultiArray>(storage, std::vector<std::int64_t>{1, 1, n}, DataType::float32,
                                          std::vector<std::int64_t>{2 * n, 2 * n, 2},
                                          [](void* data) { delete[] static_cast<float*>(data); });
}

}  // namespace

std::filesystem::path CodedLocalVqe::write(const std::filesystem::path& folder, sonavox::LocalVqeVariant variant,
                                           sonavox::LocalVqeChunk chunk) {
    auto file = sonavox::ModelNames::LocalVQE::modelFile(variant, chunk);
    // The suffix is cut by length alone, so the name has to end in ".mlmodelc"; writing the model
    // puts it back.
    file.erase(file.size() - std::string(".mlmodelc").size());
    return description(file, sonavox::samplesPerCall(chunk), Fault::none)
        .source("def forward(self, mic, ref, in_h):\n"
                "    d = mic - ref\n"
                "    n = d.size(2)\n"
                "    return torch.cat([in_h, d[:, :, 0:n - 256]], 2), d[:, :, n - 256:n]\n")
        .write(folder);
}

std::shared_ptr<platform::coreml::MLModel> CodedLocalVqe::delayLine(std::int64_t samples, Observer observer,
                                                                    bool stridedOutput) {
    return description("localvqe", samples, Fault::none)
        .scripted([samples, observer, stridedOutput](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
            const auto mic = inputs.at("mic").multiArrayValue()->floats();
            const auto ref = inputs.at("ref").multiArrayValue()->floats();
            auto enhanced = inputs.at("in_h").multiArrayValue()->floats();
            std::vector<float> difference(static_cast<std::size_t>(samples));
            for (std::size_t i = 0; i < difference.size(); ++i) difference[i] = mic[i] - ref[i];
            // Splits the difference into what is sent now and the last 256 samples held back, so a
            // call needs at least 256 samples. With 1000 samples, 256 from the state and 744 new
            // ones make up the 1000 of "enhanced".
            const auto kept = difference.end() - stateSamples;
            enhanced.insert(enhanced.end(), difference.begin(), kept);
            auto state = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, stateSamples}, DataType::float32);
            state->writeFloats(0, std::vector<float>(kept, difference.end()));
            std::shared_ptr<MLMultiArray> output;
            if (stridedOutput) {
                output = stridedArray(enhanced);
            } else {
                output = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, samples}, DataType::float32);
                output->writeFloats(0, enhanced);
            }
            FixtureModel::Features outputs{{"enhanced", output}, {"out_h", state}};
            // Runs last, on the map that is returned, so the observer's changes reach the caller.
            if (observer) observer(inputs, outputs);
            return outputs;
        });
}

std::shared_ptr<platform::coreml::MLModel> CodedLocalVqe::faulty(std::int64_t samples, Fault fault) {
    return description("localvqe", samples, fault).scripted([](const FixtureModel::Features&, platform::coreml::MLState*) {
        throw std::logic_error("a refused model is never run");
        // Never reached, but it gives the lambda its return type; with the throw alone that would
        // be void.
        return FixtureModel::Features{};
    });
}

}  // namespace testsupport
