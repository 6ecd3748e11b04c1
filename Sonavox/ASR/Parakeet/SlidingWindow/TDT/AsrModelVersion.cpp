/*
 * Maps each model version to the traits and sizes that the manager and the download code branch
 * on.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"

namespace sonavox {

bool isV3Family(AsrModelVersion version) {
    // There is no default label, so a compiler can warn when a new version is not placed in either
    // group; the return after the switch serves values outside the enumeration.
    switch (version) {
    case AsrModelVersion::v3:
    case AsrModelVersion::redux:
    case AsrModelVersion::ultra:
    case AsrModelVersion::tessel2: return true;
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
    case AsrModelVersion::tdtJa: return false;
    }
    return false;
}

int decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }

int blankId(AsrModelVersion version) {
    // The blank id is also the count of ordinary tokens: for v2 and tdtCtc110m they run from 0 to
    // 1023 and the blank is 1024.
    if (isV3Family(version)) return 8192;
    return version == AsrModelVersion::tdtJa ? 3072 : 1024;
}

int encoderHiddenSize(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 512 : 1024; }

bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

std::string_view name(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2: return "v2";
    case AsrModelVersion::v3: return "v3";
    case AsrModelVersion::redux: return "redux";
    case AsrModelVersion::ultra: return "ultra";
    case AsrModelVersion::tessel2: return "tessel2";
    case AsrModelVersion::tdtCtc110m: return "tdtCtc110m";
    case AsrModelVersion::tdtJa: return "tdtJa";
    }
    return "";
}

}  // namespace sonavox
