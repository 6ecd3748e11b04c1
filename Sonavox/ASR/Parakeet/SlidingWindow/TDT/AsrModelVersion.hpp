#pragma once

#include <string_view>

namespace sonavox {

// The Parakeet TDT model sets the engine runs.
enum class AsrModelVersion { v2, v3, redux, ultra, tessel2, tdtCtc110m, tdtJa };

bool isV3Family(AsrModelVersion version);
// LSTM layers of the decoder's recurrent state.
int decoderLayers(AsrModelVersion version);
// The blank token; the ordinary tokens have the ids below it.
int blankId(AsrModelVersion version);
// Width of one encoder output frame.
int encoderHiddenSize(AsrModelVersion version);
// The preprocessor computes the encoder output itself: there is no encoder bundle.
bool hasFusedEncoder(AsrModelVersion version);
// The case name, as log lines print it ("v2", "tdtCtc110m" ...).
std::string_view name(AsrModelVersion version);

}  // namespace sonavox
