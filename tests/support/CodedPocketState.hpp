#pragma once

#include <filesystem>
#include <memory>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "tests/support/CodedPocketTts.hpp"

// A coded stateful PocketTTS bundle "pocket_state.mlmodelc": two functions over the half-precision
// state buffers "k_cache"+i and "v_cache"+i ([1, 512, 16, 64] each) whose outputs show what the
// engine fed them:
// - prefill writes the first "valid_len" rows of "conditioning" into every layer's key buffer
//   from "position" and returns "new_position" = position + valid_len (or nothing);
// - generate writes the 32 "sequence" values at the start of every layer's key row at "position"
//   and returns "latent_final" = latent_init + [position, value 0 of layer 0's key rows 0..30]
//   and "is_eos" = -10.
namespace testsupport::codedpockettts {

struct StateOptions {
    int layers = 6;
    // prefill returns "new_position".
    bool reportsPosition = true;
    // "latent_final" holds half-precision floats.
    bool halfPrecisionLatent = false;
};

// Writes folder/pocket_state.mlmodelc and returns its path.
std::filesystem::path writeCodedStateBundle(const std::filesystem::path& folder, const StateOptions& options = {});

// Both functions of a bundle, every prediction recorded under "prefill" or "generate".
sonavox::PocketTtsStateModels loadStateModels(const std::filesystem::path& bundle, const std::shared_ptr<Calls>& calls);

}  // namespace testsupport::codedpockettts
