/*
 * Checks which compute unit each stage gets in the named presets and how the default choice
 * depends on the operating system version. Scoped overrides change the version within a test, so
 * the default has to be worked out again on each read.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzComputeUnits.hpp"

#include <gtest/gtest.h>

#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox {
namespace {

using Units = platform::coreml::MLComputeUnits;
using platform::foundation::ScopedOperatingSystemVersion;

constexpr auto ane = Units::cpuAndNeuralEngine;
constexpr auto gpu = Units::cpuAndGPU;
constexpr auto cpu = Units::cpuOnly;

TEST(DozidiZuzComputeUnits, PresetsPlaceEachStage) {
    const struct {
        const DozidiZuzComputeUnits& preset;
        // The seven values follow the order in which DozidiZuzComputeUnits is initialized;
        // reordering its members would shift the stages in every row.
        DozidiZuzComputeUnits expected;
    } table[] = {
        {DozidiZuzComputeUnits::aneTailGpu, {ane, ane, ane, ane, gpu, ane, gpu}},
        {DozidiZuzComputeUnits::aneTailCpu, {ane, ane, ane, ane, cpu, ane, cpu}},
        {DozidiZuzComputeUnits::allAne, {ane, ane, ane, ane, ane, ane, ane}},
        {DozidiZuzComputeUnits::cpuAndGpu, {gpu, gpu, gpu, gpu, gpu, gpu, gpu}},
        {DozidiZuzComputeUnits::cpuOnly, {cpu, cpu, cpu, cpu, cpu, cpu, cpu}},
    };
    for (const auto& [preset, expected] : table) EXPECT_EQ(preset, expected);

    // Works on a copy and turns the GPU tail preset into the CPU one in two steps. Unequal after
    // the first and equal after the second shows that comparison takes both members into account.
    auto changed = DozidiZuzComputeUnits::aneTailGpu;
    changed.noise = cpu;
    EXPECT_NE(changed, DozidiZuzComputeUnits::aneTailGpu);
    changed.tail = cpu;
    EXPECT_EQ(changed, DozidiZuzComputeUnits::aneTailCpu) << "the two tails differ in noise and tail only";
}

TEST(DozidiZuzComputeUnits, DefaultFollowsTheSystemVersionOnEveryRead) {
    EXPECT_EQ(DozidiZuzComputeUnits::default_(), DozidiZuzComputeUnits::aneTailGpu) << "the compatibility version";
    for (const int minor : {0, 4, 9}) {
        // The override ends with each turn of the loop, so the versions don't pile up. Within
        // major version 26 the minor number has no influence.
        const ScopedOperatingSystemVersion version({26, minor, 0});
        EXPECT_EQ(DozidiZuzComputeUnits::default_(), DozidiZuzComputeUnits::aneTailGpu);
        EXPECT_EQ(DozidiZuzComputeUnits::fromPreset(TtsComputeUnitPreset::default_), DozidiZuzComputeUnits::aneTailGpu);
    }
    // From here the default puts the noise and tail stages on the CPU instead of the GPU. A
    // default stored at the first read would fail the next two lines.
    const ScopedOperatingSystemVersion version({27, 0, 0});
    EXPECT_EQ(DozidiZuzComputeUnits::default_(), DozidiZuzComputeUnits::aneTailCpu);
    EXPECT_EQ(DozidiZuzComputeUnits::fromPreset(TtsComputeUnitPreset::default_), DozidiZuzComputeUnits::aneTailCpu);
}

TEST(DozidiZuzComputeUnits, FromEngineNeutralPresets) {
    // These presets name a fixed placement, so no version override is needed; aneTailGpu in
    // particular is not the same request as default_.
    EXPECT_EQ(DozidiZuzComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), DozidiZuzComputeUnits::allAne);
    EXPECT_EQ(DozidiZuzComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), DozidiZuzComputeUnits::cpuAndGpu);
    EXPECT_EQ(DozidiZuzComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), DozidiZuzComputeUnits::cpuOnly);
    EXPECT_EQ(DozidiZuzComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), DozidiZuzComputeUnits::aneTailGpu);
}

}  // namespace
}  // namespace sonavox
