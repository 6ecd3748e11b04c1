#include "tests/support/SileroVadConverter.hpp"

#include <string>

#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport::SileroVadConverter {
namespace {

using platform::coreml::MLMultiArrayDataType;

// The detector's network is a convolutional front end (STFT and encoder) over each 576-sample
// window, then one LSTM cell step and a small decoder. The front end does not depend on the
// state, so the eight windows go through it as one batch; the LSTM then steps through the eight
// windows in order from the carried state, exactly as eight calls of the network would.
const char* const unifiedSource = R"(
def forward(self, audio_input, hidden_state, cell_state):
    network = self.vad._model
    cell = network.decoder.rnn
    windows = audio_input.unfold(1, 576, 512)[0]
    features = network.encoder.forward(network.stft.forward(windows))
    steps, hidden, memory = torch.lstm(features.squeeze(-1).unsqueeze(1),
                                       [hidden_state.unsqueeze(0), cell_state.unsqueeze(0)],
                                       [cell.weight_ih, cell.weight_hh, cell.bias_ih, cell.bias_hh],
                                       True, 1, 0.0, False, False, False)
    probabilities = network.decoder.decoder.forward(steps.squeeze(1).unsqueeze(-1)).squeeze(1).mean(1)
    return probabilities.max().reshape([1, 1]), hidden[0], memory[0]
)";

const char* const windowSource = R"(
def forward(self, window, state):
    probability, next_state = self.vad._model.forward(window, state)
    return probability, next_state
)";

}  // namespace

std::filesystem::path convertUnifiedModel(const std::filesystem::path& torchScriptDetector,
                                          const std::filesystem::path& folder) {
    const std::string name(sonavox::ModelNames::VAD::sileroVad);
    return FixtureModel(name)
        .input("audio_input", MLMultiArrayDataType::float32, {1, 4160})
        .input("hidden_state", MLMultiArrayDataType::float32, {1, 128})
        .input("cell_state", MLMultiArrayDataType::float32, {1, 128})
        .output("vad_output", MLMultiArrayDataType::float32, {1, 1})
        .output("new_hidden_state", MLMultiArrayDataType::float32, {1, 128})
        .output("new_cell_state", MLMultiArrayDataType::float32, {1, 128})
        .submodule("vad", torchScriptDetector)
        .source(unifiedSource)
        .write(folder);
}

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
