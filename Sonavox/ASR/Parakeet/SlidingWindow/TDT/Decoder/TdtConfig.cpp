/*
 * Serves one shared default configuration, built thread-safely on the first call.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

namespace sonavox {

const TdtConfig& TdtConfig::default_() {
    static const TdtConfig config;
    return config;
}

}  // namespace sonavox
