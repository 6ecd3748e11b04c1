/*
 * Hands out one immutable default configuration, built on first use.
 */
#include "Sonavox/Diarizer/Core/DiarizerConfig.hpp"

namespace sonavox {

const DiarizerConfig& DiarizerConfig::default_() {
    static const DiarizerConfig config;
    return config;
}

}  // namespace sonavox
