#include "Sonavox/VAD/SileroVadConverter.hpp"

#include <fstream>
#include <string>

#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelDescription.hpp"
#include "platform/CoreML/MLModelError.hpp"

namespace sonavox::SileroVadConverter {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLFeatureDescription;
using platform::coreml::MLFeatureType;
using platform::coreml::MLModelError;
using platform::coreml::MLMultiArrayConstraint;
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

MLFeatureDescription floatArray(const std::string& name, std::vector<std::int64_t> shape) {
    return {name, MLFeatureType::multiArray, false, MLMultiArrayConstraint{std::move(shape), MLMultiArrayDataType::float32, {}}};
}

}  // namespace

fs::path convertUnifiedModel(const fs::path& torchScriptDetector, const fs::path& folder) {
    if (!fs::is_regular_file(torchScriptDetector)) {
        throw MLModelError(MLModelError::Code::io, "no Silero detector at " + torchScriptDetector.string());
    }
    platform::coreml::MLModelDescription description;
    description.inputs = {floatArray("audio_input", {1, 4160}), floatArray("hidden_state", {1, 128}),
                          floatArray("cell_state", {1, 128})};
    description.outputs = {floatArray("vad_output", {1, 1}), floatArray("new_hidden_state", {1, 128}),
                           floatArray("new_cell_state", {1, 128})};

    // The package is staged beside the compiled model and removed once compiled.
    const std::string name(ModelNames::VAD::sileroVad);
    const auto package = folder / (name + ".mlpackage");
    fs::remove_all(package);
    fs::create_directories(package / "submodules");
    std::ofstream(package / "coremldata.bin") << description.toJSON();
    std::ofstream(package / "model.ts") << unifiedSource;
    fs::copy_file(torchScriptDetector, package / "submodules" / "vad.pt", fs::copy_options::overwrite_existing);

    fs::path compiled;
    try {
        compiled = platform::coreml::MLModel::compileModel(package);
    } catch (...) {
        fs::remove_all(package);
        throw;
    }
    fs::remove_all(package);
    const auto destination = folder / (name + ".mlmodelc");
    fs::remove_all(destination);
    fs::copy(compiled, destination, fs::copy_options::recursive);
    fs::remove_all(compiled.parent_path());
    return destination;
}

}  // namespace sonavox::SileroVadConverter
