/*
 * Keeps everything known about a preset in one constant table, from which the lookups below read.
 * Going from preset to names or units is a direct index by the enumerator's value; going from a
 * command-line word to a preset is a search through the accepted forms.
 */
#include "Sonavox/TTS/Shared/TtsComputeUnitPreset.hpp"

#include <array>

#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLComputeUnits;

struct Entry {
    TtsComputeUnitPreset preset;
    std::string_view rawValue;
    std::string_view cliValue;
    // Must be lower case, as the input is lowered before comparison; unused slots stay empty.
    std::array<std::string_view, 3> acceptedForms;
    std::optional<MLComputeUnits> uniformUnits;
};

// Declaration order, which is also the order in which command-line forms are tried.
constexpr std::array<Entry, 5> entries{{
    {TtsComputeUnitPreset::default_, "default", "default", {"default"}, std::nullopt},
    {TtsComputeUnitPreset::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"},
     MLComputeUnits::cpuAndNeuralEngine},
    {TtsComputeUnitPreset::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"},
     MLComputeUnits::cpuAndGPU},
    {TtsComputeUnitPreset::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}, MLComputeUnits::cpuOnly},
    {TtsComputeUnitPreset::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"}, std::nullopt},
}};

constexpr std::array<TtsComputeUnitPreset, 5> cases{TtsComputeUnitPreset::default_, TtsComputeUnitPreset::allAne,
                                                    TtsComputeUnitPreset::cpuAndGpu, TtsComputeUnitPreset::cpuOnly,
                                                    TtsComputeUnitPreset::aneTailGpu};

// Relies on the table having one row per enumerator in the enum's order; a preset added or moved
// in one place must be changed in the other and in the list above.
const Entry& entry(TtsComputeUnitPreset preset) { return entries[static_cast<std::size_t>(preset)]; }

}  // namespace

std::span<const TtsComputeUnitPreset> caseList(std::type_identity<TtsComputeUnitPreset>) { return cases; }

std::string_view rawValue(TtsComputeUnitPreset preset) { return entry(preset).rawValue; }

std::string_view cliValue(TtsComputeUnitPreset preset) { return entry(preset).cliValue; }

std::optional<TtsComputeUnitPreset> presetFromCliValue(std::string_view value) {
    // "GPU" becomes "gpu" and matches the third form of cpuAndGpu.
    const auto lowered = platform::foundation::lowercased(value);
    for (const auto& candidate : entries) {
        for (const auto form : candidate.acceptedForms) {
            // Without the empty check, an empty argument would match the unused slots of the
            // default row.
            if (!form.empty() && form == lowered) return candidate.preset;
        }
    }
    return std::nullopt;
}

std::optional<MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset) { return entry(preset).uniformUnits; }

}  // namespace sonavox
