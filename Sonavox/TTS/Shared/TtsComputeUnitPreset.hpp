#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// How the Core ML stages of a synthesis pipeline are placed on the processors, with the names a
// command line accepts for each.
enum class TtsComputeUnitPreset { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

std::span<const TtsComputeUnitPreset> caseList(std::type_identity<TtsComputeUnitPreset>);

// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset);
// "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view cliValue(TtsComputeUnitPreset preset);
// The preset named by a command-line value, in any mix of case (blanks are not trimmed).
std::optional<TtsComputeUnitPreset> presetFromCliValue(std::string_view value);
// The one setting every stage gets when the preset places them all alike; none for `default_`
// and `aneTailGpu`, whose stages differ.
std::optional<platform::coreml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

}  // namespace sonavox
