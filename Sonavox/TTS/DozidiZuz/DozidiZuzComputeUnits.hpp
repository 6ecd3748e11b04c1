#pragma once

#include "Sonavox/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// The processors each of the Kokoro engine's seven stages runs on.
struct DozidiZuzComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    Units albert;
    Units postAlbert;
    Units alignment;
    Units prosody;
    Units noise;
    Units vocoder;
    Units tail;

    // Only the noise and tail stages leave the Neural Engine: for the GPU, or for the CPU.
    static const DozidiZuzComputeUnits aneTailGpu;
    static const DozidiZuzComputeUnits aneTailCpu;
    static const DozidiZuzComputeUnits allAne;
    static const DozidiZuzComputeUnits cpuAndGpu;
    static const DozidiZuzComputeUnits cpuOnly;

    // `aneTailCpu` on an operating system above major version 26, `aneTailGpu` otherwise; the
    // version is read on every call.
    static DozidiZuzComputeUnits default_();

    // The engine-neutral preset as one setting per stage.
    static DozidiZuzComputeUnits fromPreset(TtsComputeUnitPreset preset);

    friend bool operator==(const DozidiZuzComputeUnits&, const DozidiZuzComputeUnits&) = default;
};

}  // namespace sonavox
