#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sonavox {

// The Mimi decoder's feature names: its audio output, and each streaming-state input with the
// output that carries its next value.
struct PocketTtsMimiKeys {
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
};

}  // namespace sonavox
