#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The Mimi decoder's feature names: its audio output, and each streaming-state input with the
// output that carries its next value.
struct PocketTtsMimiKeys {
    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };

        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
        static DiscoveryError missingAudioOutput();

        Kind kind() const { return kind_; }

    private:
        DiscoveryError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    struct StatePair {
        std::string input;
        std::string output;

        friend bool operator==(const StatePair&, const StatePair&) = default;
    };

    std::string audioOutput;
    std::vector<StatePair> stateMapping;
    // The shape of each state input.
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    friend bool operator==(const PocketTtsMimiKeys&, const PocketTtsMimiKeys&) = default;

    // The state inputs, in the canonical order of the decoder's layers.
    static const std::vector<std::string>& canonicalStateOrder();

    // The [1, 1, 1920] audio output; each canonical state input paired with the output of its own
    // name, else with the next output of its shape in trailing-number order.
    static PocketTtsMimiKeys discover(const platform::coreml::MLModel& model);
};

}  // namespace sonavox
