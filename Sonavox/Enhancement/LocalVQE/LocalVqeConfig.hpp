#pragma once

#include "Sonavox/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeVariant.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// Which LocalVQE model a manager loads and where it may run.
struct LocalVqeConfig {
    LocalVqeVariant variant;
    LocalVqeChunk chunk;
    platform::coreml::MLComputeUnits computeUnits;

    // v1.3, 256 ms per call, CPU only.
    static LocalVqeConfig default_() {
        return {LocalVqeVariant::v13, LocalVqeChunk::batch256ms, platform::coreml::MLComputeUnits::cpuOnly};
    }

    friend bool operator==(const LocalVqeConfig&, const LocalVqeConfig&) = default;
};

}  // namespace sonavox
