#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CoreML/MLModel.hpp"

namespace testsupport {

// A scripted stand-in for the voice activity manager's Silero model. Its speech probability is
// the first chunk sample of "audio_input" (position 64), so a test writes the probabilities it
// wants into the audio; it returns the hidden state plus 1 and the cell state minus 1, records
// every call's inputs and fails on demand.
class ScriptedVadModel {
public:
    struct Call {
        std::vector<float> audioInput;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    struct OutputNames {
        std::string probability = "vad_output";
        std::string hiddenState = "new_hidden_state";
        std::string cellState = "new_cell_state";
    };

    ScriptedVadModel();
    explicit ScriptedVadModel(OutputNames outputNames);

    std::shared_ptr<platform::coreml::MLModel> model() const { return model_; }
    std::vector<Call> calls() const;
    // While set, every prediction fails with an MLModelError.
    void setFailing(bool failing);

private:
    struct Shared {
        std::mutex mutex;
        std::vector<Call> calls;
        bool failing = false;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<platform::coreml::MLModel> model_;
};

// A chunk the scripted model scores `probability`.
std::vector<float> scriptedChunk(float probability, std::size_t length = 4096);

}  // namespace testsupport
