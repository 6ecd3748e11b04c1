/*
 * Builds a fixture model that computes its answers from its inputs by simple arithmetic, so a test
 * can predict each output. The model's lambda and the object share one block of state behind a
 * mutex: predictions append their inputs to it, calls() reads them back and setFailing() switches
 * the failure on or off.
 */
#include "tests/support/ScriptedVadModel.hpp"

#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

using namespace platform::coreml;

std::shared_ptr<MLMultiArray> arrayOf(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    for (size_t i = 0; i < values.size(); ++i) array->set(static_cast<std::int64_t>(i), values[i]);
    return array;
}

}  // namespace

ScriptedVadModel::ScriptedVadModel() : ScriptedVadModel(OutputNames{}) {}

// The chosen names serve both to declare the outputs and to key the answers, so the two agree for
// any naming.
ScriptedVadModel::ScriptedVadModel(OutputNames outputNames) {
    const auto f32 = MLMultiArrayDataType::float32;
    model_ = FixtureModel("ScriptedVad")
                 .input("audio_input", f32, {1, 4160})
                 .input("hidden_state", f32, {1, 128})
                 .input("cell_state", f32, {1, 128})
                 .output(outputNames.probability, f32, {1, 1})
                 .output(outputNames.hiddenState, f32, {1, 128})
                 .output(outputNames.cellState, f32, {1, 128})
                 .scripted([shared = shared_, names = outputNames](const FixtureModel::Features& inputs, MLState*) {
                     Call call{inputs.at("audio_input").multiArrayValue()->floats(),
                               inputs.at("hidden_state").multiArrayValue()->floats(),
                               inputs.at("cell_state").multiArrayValue()->floats()};
                     {
                         const std::lock_guard lock(shared->mutex);
                         // Thrown before the call is recorded, so failed predictions do not show
                         // up in calls().
                         if (shared->failing) throw MLModelError(MLModelError::Code::generic, "scripted failure");
                         shared->calls.push_back(call);
                     }
                     // Changed on copies, after the inputs were recorded as they came in. States
                     // of 0 come back as 1 and -1, which also shows a caller that swaps the two.
                     auto hidden = call.hiddenState;
                     auto cell = call.cellState;
                     for (auto& value : hidden) value += 1;
                     for (auto& value : cell) value -= 1;
                     return FixtureModel::Features{{names.probability, arrayOf({1, 1}, {call.audioInput[64]})},
                                                   {names.hiddenState, arrayOf({1, 128}, hidden)},
                                                   {names.cellState, arrayOf({1, 128}, cell)}};
                 });
}

// Returns a copy made under the lock, which later predictions do not change.
std::vector<ScriptedVadModel::Call> ScriptedVadModel::calls() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->calls;
}

void ScriptedVadModel::setFailing(bool failing) {
    const std::lock_guard lock(shared_->mutex);
    shared_->failing = failing;
}

// Every sample has the same value, so the score does not depend on which sample of the chunk the
// model reads.
std::vector<float> scriptedChunk(float probability, std::size_t length) {
    return std::vector<float>(length, probability);
}

}  // namespace testsupport
