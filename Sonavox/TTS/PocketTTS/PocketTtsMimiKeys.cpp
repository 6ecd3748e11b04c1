/*
 * Pairs a decoder's state inputs with the outputs that carry their next values, using nothing but
 * the names and shapes in the model description. Discovery fixes the audio output first, so that
 * it can't be taken for a state output, then records the input shapes, which the sorting of the
 * remaining outputs into name matches and per-shape queues relies on. Only then does it walk the
 * canonical order and draw from both. A failed match leaves as an exception, so no partly filled
 * keys are returned.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsMimiKeys.hpp"

#include <deque>

#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(const std::string& name,
                                                                                       const std::vector<std::int64_t>& shape) {
    return {Kind::unmatchedStateInput,
            "PocketTTS Mimi decoder: no output of shape " + platform::coreml::shapeText(shape) + " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Kind::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

// The order carries meaning beyond layout: inputs of equal shape draw from one queue in this
// order, so swapping two such names would swap their outputs without raising an error.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
    static const std::vector<std::string> order = {
        "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",     "conv0_prev",
        "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first", "res0_conv1_prev",  "res0_conv1_first",
        "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first", "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",
        "res2_conv0_prev",  "res2_conv0_first", "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::coreml::MLModel& model) {
    const auto& description = model.modelDescription();
    PocketTtsMimiKeys keys;
    for (const auto& output : description.outputs) {
        // The first output of exactly this shape wins. Another one of the same shape is treated as
        // a state candidate below.
        if (output.multiArrayConstraint && output.multiArrayConstraint->shape == std::vector<std::int64_t>{1, 1, 1920}) {
            keys.audioOutput = output.name;
            break;
        }
    }
    if (keys.audioOutput.empty()) throw DiscoveryError::missingAudioOutput();

    for (const auto& input : description.inputs) {
        // An input outside the canonical order is still recorded here, though it gets no pair.
        if (input.name != "latent" && input.multiArrayConstraint) keys.stateShapes[input.name] = input.multiArrayConstraint->shape;
    }
    std::map<std::string, std::string> direct;
    std::map<std::vector<std::int64_t>, std::vector<std::string>> candidates;
    for (const auto& output : description.outputs) {
        if (output.name == keys.audioOutput) continue;
        // An output named like a state input stays out of the queues, so it can't be handed to a
        // different input of the same shape.
        if (keys.stateShapes.contains(output.name)) {
            direct[output.name] = output.name;
        } else if (output.multiArrayConstraint) {
            candidates[output.multiArrayConstraint->shape].push_back(output.name);
        }
    }
    std::map<std::vector<std::int64_t>, std::deque<std::string>> queues;
    for (auto& [shape, names] : candidates) {
        PocketTtsLayerKeys::sortByTrailingNumber(names);
        queues[shape].assign(names.begin(), names.end());
    }
    for (const auto& name : canonicalStateOrder()) {
        const auto shape = keys.stateShapes.find(name);
        // A canonical name the model lacks is skipped, so the mapping can be shorter than the
        // order.
        if (shape == keys.stateShapes.end()) continue;
        if (const auto match = direct.find(name); match != direct.end()) {
            keys.stateMapping.push_back({name, match->second});
            continue;
        }
        // Indexing creates an empty queue for a shape that no candidate has, so that case and a
        // used-up queue end in the same error. Candidates left over at the end are ignored.
        auto& queue = queues[shape->second];
        if (queue.empty()) throw DiscoveryError::unmatchedStateInput(name, shape->second);
        keys.stateMapping.push_back({name, queue.front()});
        queue.pop_front();
    }
    return keys;
}

}  // namespace sonavox
