/*
 * Finds out which outputs of a loaded model carry the caches, positions, hidden state and
 * end-of-speech logit, so that callers can address them by layer. Discovery sorts the outputs into
 * roles by tensor shape alone, then puts the cache and position names into layer order by the
 * numbers inside the names. The counts are checked against the expected layers before the keys are
 * returned, so index i means the same layer in both lists. The fixed variant builds its names from
 * the layer number and looks at no model.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using Shape = std::vector<std::int64_t>;

// Layer (N - 1) / 2 of "new_cache_N_...". A number at the 64-bit minimum, where N - 1 overflows,
// gives none.
std::optional<std::int64_t> cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const auto rest = name.substr(prefix.size());
    const auto end = rest.find('_');
    // Both the number and the "_" after it are required: "new_cache_7" and "new_cache__x" give no
    // layer.
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    const auto number = platform::foundation::parseInteger(rest.substr(0, end));
    if (!number || *number == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    // Odd numbers map to consecutive layers: 1 gives 0, 3 gives 1 and 11 gives 5. An even number
    // shares the layer of the odd one before it, so 2 also gives 0, and such ties fall to the name
    // order.
    return (*number - 1) / 2;
}

// Ascending by key, names without one after every name with one, ties by name.
template <typename Key>
void sortByKey(std::vector<std::string>& names, Key key) {
    // Tuples compare field by field: false sorts before true, which puts numbered names first,
    // then the number decides, then the name.
    std::vector<std::tuple<bool, std::int64_t, std::string>> keyed;
    for (auto& name : names) {
        // The key must be read before the name is moved into the tuple on the next line.
        const auto number = key(name);
        keyed.emplace_back(!number, number.value_or(0), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto& entry : keyed) names.push_back(std::move(std::get<2>(entry)));
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(const std::string& modelName,
                                                                                   std::int64_t expectedLayers,
                                                                                   std::int64_t actualCaches) {
    return {Kind::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " + std::to_string(expectedLayers) +
                                     " cache outputs, found " + std::to_string(actualCaches)};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(const std::string& modelName,
                                                                                      std::int64_t cacheCount,
                                                                                      std::int64_t positionCount) {
    return {Kind::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                                        " cache outputs but " + std::to_string(positionCount) + " position outputs"};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(const std::string& modelName,
                                                                                          bool hasTransformer, bool hasEos) {
    return {Kind::missingFlowLMOutputs,
            "PocketTTS " + modelName + " missing flowlm outputs (transformer=" + flag(hasTransformer) + ", eos=" + flag(hasEos) + ")"};
}

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    // Works on whole characters rather than bytes, because a Unicode number character can take
    // several bytes and the backward scan must not stop inside one.
    const auto characters = platform::foundation::graphemeClusters(name);
    auto first = characters.size();
    while (first > 0 && platform::foundation::isNumber(characters[first - 1])) --first;
    // The run has to reach the end of the name: "new_position12" gives 12, while "position3_out"
    // gives none.
    if (first == characters.size()) return std::nullopt;
    std::string run;
    for (auto i = first; i < characters.size(); ++i) run += characters[i];
    // Digits other than 0-9 and sign-less overflow leave no number.
    if (!std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return platform::foundation::parseInteger(run);
}

void PocketTtsLayerKeys::sortByTrailingNumber(std::vector<std::string>& names) { sortByKey(names, trailingNumber); }

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::coreml::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                                const std::string& modelName) {
    // vCacheKeys stays absent on this path, which marks a model without separate key and value
    // caches.
    PocketTtsLayerKeys keys;
    std::optional<std::string> hidden, eos;
    // Outputs that are no multi-arrays or have some other shape are passed over. If several
    // outputs share the hidden-state or end-of-speech shape, the last one wins; caches and
    // positions are all collected and counted below.
    for (const auto& output : model.modelDescription().outputs) {
        if (!output.multiArrayConstraint) continue;
        const auto& shape = output.multiArrayConstraint->shape;
        if (shape == Shape{2, 1, 512, 16, 64}) {
            keys.cacheKeys.push_back(output.name);
        } else if (shape == Shape{1}) {
            keys.positionKeys.push_back(output.name);
        } else if (shape == Shape{1, 1, 1024}) {
            hidden = output.name;
        } else if (shape == Shape{1, 1, 1}) {
            eos = output.name;
        }
    }
    // Sorting by number rather than by text keeps layer 10 after layer 9 instead of after layer 1.
    // Both lists need it, since callers pair their entries by index.
    sortByKey(keys.cacheKeys, cacheLayerIndex);
    sortByTrailingNumber(keys.positionKeys);
    const auto caches = static_cast<std::int64_t>(keys.cacheKeys.size());
    if (caches != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, caches);
    const auto positions = static_cast<std::int64_t>(keys.positionKeys.size());
    // The cache count already equals expectedLayers here, so comparing positions with either
    // number comes to the same.
    if (positions != expectedLayers) throw DiscoveryError::positionMismatch(modelName, caches, positions);
    // For the conditioner, outputs that happen to have these two shapes are dropped and both
    // fields stay absent.
    if (kind == ModelKind::flowLM) {
        if (!hidden || !eos) throw DiscoveryError::missingFlowLMOutputs(modelName, hidden.has_value(), eos.has_value());
        keys.transformerOut = hidden;
        keys.eosLogit = eos;
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    // Makes the list present even when there are no layers, and the loop's push_back through the
    // optional relies on it.
    keys.vCacheKeys.emplace();
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const auto index = std::to_string(layer);
        keys.cacheKeys.push_back("new_k_cache" + index);
        keys.vCacheKeys->push_back("new_v_cache" + index);
        keys.positionKeys.push_back("new_position" + index);
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

}  // namespace sonavox
