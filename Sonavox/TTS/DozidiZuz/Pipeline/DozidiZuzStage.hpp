#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The seven stages of the Kokoro acoustic model, in the order in which they run and load.
enum class DozidiZuzStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

std::span<const DozidiZuzStage> caseList(std::type_identity<DozidiZuzStage>);

// The stage name that errors carry.
std::string_view rawValue(DozidiZuzStage stage);
// The compiled model folder of the stage inside the engine's repository folder.
std::string_view bundleName(DozidiZuzStage stage);

}  // namespace sonavox
