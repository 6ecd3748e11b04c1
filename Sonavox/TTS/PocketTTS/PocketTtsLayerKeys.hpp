#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The output names of one conditioning or flow-LM model, one entry per transformer layer in order.
// Discovered from the outputs' shapes, or fixed for the Neural-Engine variants.
struct PocketTtsLayerKeys {
    // The conditioning model has no hidden-state or end-of-speech output; the flow-LM step has both.
    enum class ModelKind { conditioner, flowLM };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };

        static DiscoveryError shapeMismatch(const std::string& modelName, std::int64_t expectedLayers, std::int64_t actualCaches);
        static DiscoveryError positionMismatch(const std::string& modelName, std::int64_t cacheCount, std::int64_t positionCount);
        static DiscoveryError missingFlowLMOutputs(const std::string& modelName, bool hasTransformer, bool hasEos);

        Kind kind() const { return kind_; }

    private:
        DiscoveryError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    // Caches [2, 1, 512, 16, 64] and positions [1] in layer order, hidden state [1, 1, 1024] and
    // end-of-speech logit [1, 1, 1] (flow-LM only); `modelName` only names the model in errors.
    static PocketTtsLayerKeys discover(const platform::coreml::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                       const std::string& modelName);
    // "new_k_cache"+i, "new_v_cache"+i, "new_position"+i; "transformer_out" and "is_eos" for flow-LM.
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);
    // The decimal number that the name's trailing run of Unicode number characters spells, if any.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
    // Names ordered by their trailing numbers (names without one last), ties by name.
    static void sortByTrailingNumber(std::vector<std::string>& names);

    std::vector<std::string> cacheKeys;
    // Present exactly for models with separate key and value caches.
    std::optional<std::vector<std::string>> vCacheKeys;
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    friend bool operator==(const PocketTtsLayerKeys&, const PocketTtsLayerKeys&) = default;
};

}  // namespace sonavox
