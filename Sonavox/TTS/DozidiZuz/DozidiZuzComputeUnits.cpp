/*
 * Defines the per-stage processor presets and picks one, either from the engine-neutral preset or
 * from the operating system's major version.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzComputeUnits.hpp"

#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox {
namespace {

using Units = platform::coreml::MLComputeUnits;

constexpr auto ane = Units::cpuAndNeuralEngine;

// The seven values fill the struct's fields in declaration order, so a new stage needs another
// value here.
constexpr DozidiZuzComputeUnits uniform(Units units) { return {units, units, units, units, units, units, units}; }

}  // namespace

// Values are matched to stages by position alone: the fifth is the noise stage, the seventh the
// tail. Reordering the struct's fields would silently move stages to other processors.
const DozidiZuzComputeUnits DozidiZuzComputeUnits::aneTailGpu{ane, ane, ane, ane, Units::cpuAndGPU, ane, Units::cpuAndGPU};
const DozidiZuzComputeUnits DozidiZuzComputeUnits::aneTailCpu{ane, ane, ane, ane, Units::cpuOnly, ane, Units::cpuOnly};
const DozidiZuzComputeUnits DozidiZuzComputeUnits::allAne = uniform(ane);
const DozidiZuzComputeUnits DozidiZuzComputeUnits::cpuAndGpu = uniform(Units::cpuAndGPU);
const DozidiZuzComputeUnits DozidiZuzComputeUnits::cpuOnly = uniform(Units::cpuOnly);

DozidiZuzComputeUnits DozidiZuzComputeUnits::default_() {
    // The comparison is strict: major version 26 still gets `aneTailGpu`, 27 gets `aneTailCpu`.
    return platform::foundation::ProcessInfo::operatingSystemVersion().majorVersion > 26 ? aneTailCpu : aneTailGpu;
}

DozidiZuzComputeUnits DozidiZuzComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
    switch (preset) {
    case TtsComputeUnitPreset::default_: return default_();
    case TtsComputeUnitPreset::allAne: return allAne;
    case TtsComputeUnitPreset::cpuAndGpu: return cpuAndGpu;
    case TtsComputeUnitPreset::cpuOnly: return cpuOnly;
    case TtsComputeUnitPreset::aneTailGpu: return aneTailGpu;
    }
    // Reached only by a value that matches none of the cases above.
    return default_();
}

}  // namespace sonavox
