#include "Sonavox/VAD/VadManager.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "Sonavox/Shared/ANEMemoryUtils.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t contextLength = static_cast<std::int64_t>(VadState::contextLength);
constexpr std::int64_t stateLength = static_cast<std::int64_t>(VadState::stateLength);

// Built once: the chunk step allocates nothing for its names and shapes.
const std::string audioInputKey = "vad_audio_input";
const std::string hiddenStateKey = "vad_hidden_state";
const std::string cellStateKey = "vad_cell_state";
const std::vector<std::int64_t> audioInputShape{1, contextLength + VadManager::chunkSize};
const std::vector<std::int64_t> stateShape{1, stateLength};
const std::string probabilityOutput = "vad_output";
const std::string hiddenStateOutput = "new_hidden_state";
const std::string cellStateOutput = "new_cell_state";

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The output named exactly as a candidate, else the first whose lower-cased name contains a
// lower-cased candidate; only array outputs count.
std::shared_ptr<MLMultiArray> featureValue(const MLFeatureProvider& provider,
                                           std::initializer_list<std::reference_wrapper<const std::string>> matchingSubstrings) {
    for (const auto& name : matchingSubstrings) {
        if (auto array = provider.multiArray(name)) return array;
    }
    const auto names = provider.featureNames();
    for (const auto& candidate : matchingSubstrings) {
        const auto needle = lowercased(candidate.get());
        for (const auto& name : names) {
            if (lowercased(name).find(needle) == std::string::npos) continue;
            if (auto array = provider.multiArray(name)) return array;
        }
    }
    return nullptr;
}

// Copies the first destination.size() values of a model output, which must be a float array holding that many.
void copyFirstFloats(const MLMultiArray& array, std::span<float> destination, const char* feature) {
    const auto count = static_cast<std::int64_t>(destination.size());
    if (array.dataType() != MLMultiArrayDataType::float32) {
        throw VadError::modelProcessingFailed(std::string("The ") + feature + " output is not a 32-bit float array");
    }
    if (array.count() < count) {
        throw VadError::modelProcessingFailed(std::string("The ") + feature + " output holds " +
                                              std::to_string(array.count()) + " values, " + std::to_string(count) +
                                              " needed");
    }
    const float* storage = array.data<float>();
    float* next = destination.data();
    ANEMemoryUtils::forEachStorageRun(array, 0, count, [&](std::int64_t offset, std::int64_t length) {
        std::memcpy(next, storage + offset, static_cast<size_t>(length) * sizeof(float));
        next += length;
    });
}

void fill(ANEMemoryOptimizer& optimizer, MLMultiArray& array, std::span<const float> values) {
    resetData(array, 0);
    optimizer.optimizedCopy(values.first(std::min<size_t>(values.size(), static_cast<size_t>(array.count()))), array,
                            0, false);
}

}  // namespace

VadManager::VadManager(VadConfig config, std::shared_ptr<const platform::coreml::MLModel> vadModel)
    : config_(config), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

VadManager::VadManager(bool skipModelLoading, VadConfig config) : config_(config) {}

VadResult VadManager::processChunk(std::span<const float> chunk, const VadState& inputState) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto start = std::chrono::steady_clock::now();

    const std::lock_guard lock(stepLock_);
    const auto normalized = normalizedChunk(chunk);
    auto output = processUnifiedModel(normalized, inputState, *vadModel_);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    VadState outputState{std::move(output.hiddenState), std::move(output.cellState),
                         std::vector<float>(normalized.end() - contextLength, normalized.end())};
    return {output.probability, output.probability >= config_.defaultThreshold, elapsed.count(),
            std::move(outputState)};
}

std::span<const float> VadManager::normalizedChunk(std::span<const float> chunk) {
    if (chunk.size() >= static_cast<size_t>(chunkSize)) return chunk.first(chunkSize);
    const float last = chunk.empty() ? 0.0f : chunk.back();
    std::copy(chunk.begin(), chunk.end(), paddedChunk_.begin());
    std::fill(paddedChunk_.begin() + static_cast<std::ptrdiff_t>(chunk.size()), paddedChunk_.end(), last);
    return paddedChunk_;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState& inputState,
                                                        const platform::coreml::MLModel& model) {
    try {
        return predict(chunk, inputState, model);
    } catch (const std::exception& error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

VadManager::ModelOutput VadManager::predict(std::span<const float> chunk, const VadState& inputState,
                                            const platform::coreml::MLModel& model) {
    const auto audioInput = memoryOptimizer_.getPooledBuffer(audioInputKey, audioInputShape, MLMultiArrayDataType::float32);
    const auto hiddenState = memoryOptimizer_.getPooledBuffer(hiddenStateKey, stateShape, MLMultiArrayDataType::float32);
    const auto cellState = memoryOptimizer_.getPooledBuffer(cellStateKey, stateShape, MLMultiArrayDataType::float32);

    const std::span<const float> context(inputState.context);
    fill(memoryOptimizer_, *audioInput, context.first(std::min<size_t>(context.size(), contextLength)));
    memoryOptimizer_.optimizedCopy(chunk, *audioInput, contextLength, false);
    fill(memoryOptimizer_, *hiddenState, inputState.hiddenState);
    fill(memoryOptimizer_, *cellState, inputState.cellState);

    const platform::coreml::MLDictionaryFeatureProvider inputs(
        {{"audio_input", audioInput}, {"hidden_state", hiddenState}, {"cell_state", cellState}});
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

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty()) return results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    for (size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        auto result = processChunk(samples.subspan(offset, std::min<size_t>(chunkSize, samples.size() - offset)), state);
        state = result.outputState;
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace sonavox
