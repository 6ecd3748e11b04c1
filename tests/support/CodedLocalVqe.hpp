#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeVariant.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// LocalVQE stand-ins with the real model contract: "mic" and "ref" [1, 1, n], state "in_h" and
// "out_h" [1, 1, 256], output "enhanced" [1, 1, n]. The delay line writes as "enhanced" the
// previous call's last 256 samples of mic − ref (its state) followed by this call's mic − ref
// without its last 256, and keeps those 256 as "out_h". It delays by exactly 256 samples through
// its state, so an engine that trims the delay, pads at the end and hands the state over in order
// gives back mic − ref sample for sample.
class CodedLocalVqe {
public:
    // Models the engine must refuse.
    enum class Fault {
        none,
        noReference,         // no "ref" input
        twiceTheSamples,     // "mic" and "ref" of 2n samples
        stateWithoutOutput,  // "in_h" but no "out_h"
        noState,             // neither
    };
    // Runs in every prediction of a scripted delay line after the outputs are made; it may change
    // them, block or throw.
    using Observer = std::function<void(const FixtureModel::Features& inputs, FixtureModel::Features& outputs)>;

    // The delay line as a compiled model in `folder`, named as the hub names the variant's bundle.
    static std::filesystem::path write(const std::filesystem::path& folder, sonavox::LocalVqeVariant variant,
                                       sonavox::LocalVqeChunk chunk);
    // The delay line of n samples a call in process; `stridedOutput` lays "enhanced" out with a
    // gap after every element.
    static std::shared_ptr<platform::coreml::MLModel> delayLine(std::int64_t samples, Observer observer = {},
                                                                bool stridedOutput = false);
    // A scripted model with the faulty interface (never predicts).
    static std::shared_ptr<platform::coreml::MLModel> faulty(std::int64_t samples, Fault fault);
};

}  // namespace testsupport
