/*
 * Runs the voice activity model chunk by chunk. processChunk lays the carried context and the new
 * samples into one audio input, has the model run on it together with the hidden and cell state,
 * and returns the probability with a new state whose context is cut from that same input.
 * processAudioSamples threads this state through a whole recording, and the file and buffer
 * overloads of process resample first and then join that path. No stream state stays in the
 * manager, so callers must pass back the state that the previous chunk returned.
 */
#include "Sonavox/VAD/VadManager.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <initializer_list>

#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Signed copies of the state's sizes, so that sums with the signed chunkSize and comparisons with
// array counts do not mix signedness.
constexpr std::int64_t contextLength = static_cast<std::int64_t>(VadState::contextLength);
constexpr std::int64_t stateLength = static_cast<std::int64_t>(VadState::stateLength);

// Built once: the chunk step allocates nothing for its names and shapes.
const std::vector<std::int64_t> audioInputShape{1, contextLength + VadManager::chunkSize};
const std::vector<std::int64_t> stateShape{1, stateLength};
const std::string probabilityOutput = "vad_output";
const std::string hiddenStateOutput = "new_hidden_state";
const std::string cellStateOutput = "new_cell_state";

// The output named exactly as a candidate, else the first whose lower-cased name contains a
// lower-cased candidate; only array outputs count.
std::shared_ptr<MLMultiArray> featureValue(const MLFeatureProvider& provider,
                                           std::initializer_list<std::reference_wrapper<const std::string>> matchingSubstrings) {
    // Exact names are tried for all candidates first, so that a loose substring match cannot win
    // over an output that has the right name.
    for (const auto& name : matchingSubstrings) {
        if (auto array = provider.multiArray(name)) return array;
    }
    const auto names = provider.featureNames();
    for (const auto& candidate : matchingSubstrings) {
        const auto needle = platform::foundation::asciiLowercased(candidate.get());
        for (const auto& name : names) {
            // A name that matches but holds no array does not end the search; the next name is
            // tried.
            if (platform::foundation::asciiLowercased(name).find(needle) == std::string::npos) continue;
            if (auto array = provider.multiArray(name)) return array;
        }
    }
    return nullptr;
}

// Copies the first destination.size() values of a model output, which must be a float array holding that many.
void copyFirstFloats(const MLMultiArray& array, std::span<float> destination, const char* feature) {
    // The destination's size sets how many values are required. A longer output is accepted and
    // its tail ignored, while a shorter one is an error.
    const auto count = static_cast<std::int64_t>(destination.size());
    if (array.dataType() != MLMultiArrayDataType::float32) {
        throw VadError::modelProcessingFailed(std::string("The ") + feature + " output is not a 32-bit float array");
    }
    if (array.count() < count) {
        throw VadError::modelProcessingFailed(std::string("The ") + feature + " output holds " +
                                              std::to_string(array.count()) + " values, " + std::to_string(count) +
                                              " needed");
    }
    array.readFloats(0, destination);
}

// A state input of its own for one step: the given values, zero-filled or cut to the state's length.
std::shared_ptr<MLMultiArray> stateInput(std::span<const float> values) {
    auto array = std::make_shared<MLMultiArray>(stateShape, MLMultiArrayDataType::float32);
    const auto used = values.first(std::min<size_t>(values.size(), stateLength));
    std::copy(used.begin(), used.end(), array->data<float>());
    return array;
}

}  // namespace

VadManager::VadManager(VadConfig config, std::shared_ptr<const platform::coreml::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

// Leaves vadModel_ null, so isAvailable() is false and processChunk throws notInitialized.
VadManager::VadManager(bool skipModelLoading, VadConfig config) : config_(config) {}

VadResult VadManager::processChunk(std::span<const float> chunk, const VadState& inputState) {
    if (!vadModel_) throw VadError::notInitialized();
    // The measured time covers building the input and the prediction, but not the assembly of the
    // new state below.
    const auto start = std::chrono::steady_clock::now();

    const auto audioInput = modelAudioInput(chunk, inputState);
    auto output = processUnifiedModel(audioInput, inputState, *vadModel_);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    const float* audio = audioInput->data<float>();
    // The next context is the tail of the input just used: with 64 context samples the input holds
    // 4,160 values, and those from 4,096 to 4,159 are kept. After a short chunk these are padding
    // values, since the tail is taken after padding.
    VadState outputState{std::move(output.hiddenState), std::move(output.cellState),
                         std::vector<float>(audio + chunkSize, audio + contextLength + chunkSize)};
    return {output.probability, output.probability >= config_.defaultThreshold, elapsed.count(),
            std::move(outputState)};
}

std::shared_ptr<MLMultiArray> VadManager::modelAudioInput(std::span<const float> chunk, const VadState& inputState) {
    auto input = std::make_shared<MLMultiArray>(audioInputShape, MLMultiArrayDataType::float32);
    float* audio = input->data<float>();
    const auto context = std::span<const float>(inputState.context).first(
        std::min<size_t>(inputState.context.size(), contextLength));
    std::copy(context.begin(), context.end(), audio);
    const auto used = chunk.first(std::min<size_t>(chunk.size(), chunkSize));
    std::copy(used.begin(), used.end(), audio + contextLength);
    // A chunk of 1,000 samples fills positions 64 to 1,063, and its last sample is repeated up to
    // 4,159. Repeating it avoids a jump to zero at the end of the audio. An empty chunk has no
    // last sample and gives zeros.
    std::fill(audio + contextLength + used.size(), audio + contextLength + chunkSize, used.empty() ? 0.0f : used.back());
    return input;
}

VadManager::ModelOutput VadManager::processUnifiedModel(const std::shared_ptr<MLMultiArray>& audioInput,
                                                        const VadState& inputState,
                                                        const platform::coreml::MLModel& model) {
    // Whatever std::exception predict throws is logged and leaves as modelProcessingFailed with
    // its message, so callers need not know the model runtime's own error types.
    try {
        return predict(audioInput, inputState, model);
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

VadManager::ModelOutput VadManager::predict(const std::shared_ptr<MLMultiArray>& audioInput,
                                            const VadState& inputState, const platform::coreml::MLModel& model) {
    // The state goes in as fresh arrays copied from inputState, so the caller's state stays as it
    // was and the step can be repeated after a failure.
    const platform::coreml::MLDictionaryFeatureProvider inputs({{"audio_input", audioInput},
                                                                {"hidden_state", stateInput(inputState.hiddenState)},
                                                                {"cell_state", stateInput(inputState.cellState)}});
    const auto outputs = model.prediction(inputs);

    const auto probability = featureValue(*outputs, {probabilityOutput});
    if (!probability) {
        logger_.error("No vad output found");
        throw VadError::modelProcessingFailed("No VAD output");
    }
    const auto newHiddenState = featureValue(*outputs, {hiddenStateOutput});
    if (!newHiddenState) {
        logger_.error("No new hidden state output found");
        throw VadError::modelProcessingFailed("No new hidden state output");
    }
    const auto newCellState = featureValue(*outputs, {cellStateOutput});
    if (!newCellState) {
        logger_.error("No new cell state output found");
        throw VadError::modelProcessingFailed("No new cell state output");
    }
    // The vectors get their full length before the copies, because copyFirstFloats demands as many
    // values as its destination can hold. The probability is read as a span of one float.
    ModelOutput output{0, std::vector<float>(stateLength), std::vector<float>(stateLength)};
    copyFirstFloats(*probability, {&output.probability, 1}, "VAD");
    copyFirstFloats(*newHiddenState, output.hiddenState, "new hidden state");
    copyFirstFloats(*newCellState, output.cellState, "new cell state");
    return output;
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& url) {
    return processAudioSamples(audioConverter_.resampleAudioFile(url));
}

std::vector<VadResult> VadManager::process(const platform::avfaudio::AVAudioPCMBuffer& buffer) {
    return processAudioSamples(audioConverter_.resampleBuffer(buffer));
}

// Chunks must run in order, since each step starts from the state the one before it returned. One
// failed step throws and discards the results gathered so far.
std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    // Rounds up to whole chunks: 10,000 samples give (10,000 + 4,095) / 4,096 = 3 chunks, the last
    // with 1,808 samples.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    for (size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        auto result = processChunk(samples.subspan(offset, std::min<size_t>(chunkSize, samples.size() - offset)), state);
        // The state is copied out before the result is moved into the list; after the move it
        // would no longer be there to carry on.
        state = result.outputState;
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace sonavox
