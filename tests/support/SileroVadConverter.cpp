/*
 * Describes a model that runs the detector one window at a time and writes it to the given folder.
 */
#include "tests/support/SileroVadConverter.hpp"

#include <string>

#include "tests/support/FixtureModel.hpp"

namespace testsupport::SileroVadConverter {
namespace {

using platform::coreml::MLMultiArrayDataType;

// The method reaches the detector through self.vad, so that name must match the submodule added
// below, as the parameter names must match the declared input and state. The new state is returned
// after the probability.
const char* const windowSource = R"(
def forward(self, window, state):
    probability, next_state = self.vad._model.forward(window, state)
    return probability, next_state
)";

}  // namespace

std::filesystem::path convertWindowModel(const std::filesystem::path& torchScriptDetector,
                                         const std::filesystem::path& folder) {
    return FixtureModel("SileroWindow")
        .input("window", MLMultiArrayDataType::float32, {1, 576})
        .output("probability", MLMultiArrayDataType::float32, {1, 1})
        .state("state", MLMultiArrayDataType::float32, {2, 1, 128})
        .submodule("vad", torchScriptDetector)
        .source(windowSource)
        .write(folder);
}

}  // namespace testsupport::SileroVadConverter
