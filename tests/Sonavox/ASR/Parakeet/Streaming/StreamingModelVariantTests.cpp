/*
 * Checks the table of streaming model variants and the factory that turns a variant into an
 * engine. A variant's family decides which of the three chunk settings it has, and the tests
 * verify that the others are empty. The factory returns engines through a common interface, so the
 * tests cast down to the concrete manager to see which settings reached it. No models are loaded;
 * names and configurations are read from engines as constructed.
 */
#include "Sonavox/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

using Variant = StreamingModelVariant;
using Family = StreamingEngineFamily;

// The raw strings are the external names of the variants, so changing one breaks whoever stores or
// passes it.
TEST(StreamingModelVariant, TheTableOfVariants) {
    testsupport::expectCasesWithRawValues<Variant, std::string_view>(
        {{Variant::parakeetEou160ms, "parakeet-eou-160ms"},
         {Variant::parakeetEou320ms, "parakeet-eou-320ms"},
         {Variant::parakeetEou1280ms, "parakeet-eou-1280ms"},
         {Variant::nemotron2240ms, "nemotron-2240ms"},
         {Variant::nemotron1120ms, "nemotron-1120ms"},
         {Variant::nemotron560ms, "nemotron-560ms"},
         {Variant::parakeetUnified2080ms, "parakeet-unified-2080ms"},
         {Variant::parakeetUnified1120ms, "parakeet-unified-1120ms"},
         {Variant::parakeetUnified320ms, "parakeet-unified-320ms"},
         {Variant::parakeetUnified640ms, "parakeet-unified-640ms"},
         {Variant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s"}});
    testsupport::expectCasesWithRawValues<Family, std::string_view>(
        {{Family::parakeetEou, "parakeet-eou"}, {Family::nemotron, "nemotron"}, {Family::parakeetUnified, "parakeet-unified"}});
    // Lookup is exact: other letter case, a trailing space, a shortened name and an empty string
    // must give no variant.
    for (const char* text : {"Nemotron-560ms", "nemotron-560ms ", "nemotron-560", ""}) {
        EXPECT_EQ(fromRawValue<Variant>(std::string_view(text)), std::nullopt) << text;
    }
    // Going through the enumeration itself means that a newly added variant is checked here
    // without touching the loop.
    for (const auto variant : allCases<Variant>()) {
        SCOPED_TRACE(std::string(rawValue(variant)));
        const auto family = engineFamily(variant);
        EXPECT_EQ(eouChunkSize(variant).has_value(), family == Family::parakeetEou);
        EXPECT_EQ(nemotronChunkSize(variant).has_value(), family == Family::nemotron);
        // The offline variant is in the unified family but has no streaming configuration, so
        // callers must not dereference the optional on the family alone.
        EXPECT_EQ(unifiedConfig(variant).has_value(),
                  family == Family::parakeetUnified && variant != Variant::parakeetUnifiedOffline15s);
        // For variants with a configuration, the latency in the display name must agree with the
        // one the configuration computes.
        if (const auto config = unifiedConfig(variant)) {
            EXPECT_EQ(displayName(variant), "Parakeet Unified 0.6B (" + std::to_string(config->latencyMs()) + "ms)");
            EXPECT_EQ(config->leftFrames, 70);
        }
        // The unified variants share one repository, including the offline one.
        if (family == Family::parakeetUnified) EXPECT_EQ(repo(variant), Repo::parakeetUnified);
        // The engine made for the variant names itself as the variant does, except the 320 ms
        // end-of-utterance engine (it reads a 630 ms window) and the Nemotron engines, which name
        // the built-in 2240 ms configuration until their metadata is loaded.
        const auto engine = createManager(variant);
        ASSERT_NE(engine, nullptr);
        if (family == Family::nemotron) {
            EXPECT_EQ(engine->displayName(), "Nemotron 0.6B (2240ms)");
        } else if (variant != Variant::parakeetEou320ms) {
            EXPECT_EQ(engine->displayName(), displayName(variant));
        }
    }
    EXPECT_EQ(repo(Variant::nemotron560ms), Repo::nemotronStreaming560);
    // The variant keeps the 320 ms of its name, although its engine is exempted above for
    // reporting its window.
    EXPECT_EQ(displayName(Variant::parakeetEou320ms), "Parakeet EOU 120M (320ms)");
}

TEST(StreamingModelVariant, CreatesEachFamilysEngineUnloaded) {
    for (const auto variant : {Variant::parakeetEou160ms, Variant::parakeetEou320ms, Variant::parakeetEou1280ms}) {
        const auto engine = createManager(variant);
        // The cast pointer does not own the manager; engine has to stay alive while it is used.
        const auto* eou = dynamic_cast<StreamingEouAsrManager*>(engine.get());
        ASSERT_NE(eou, nullptr);
        EXPECT_EQ(eou->eouDebounceMs(), 1280);
        // Dereferencing is allowed because the three variants listed belong to the
        // end-of-utterance family, which has a chunk size.
        EXPECT_EQ(eou->chunkSize(), *eouChunkSize(variant));
        EXPECT_FALSE(eou->debugFeatures());
        EXPECT_EQ(eou->configuration().computeUnits, platform::coreml::MLComputeUnits::all);
    }
    const auto nemotron = createManager(Variant::nemotron1120ms);
    ASSERT_NE(dynamic_cast<StreamingNemotronAsrManager*>(nemotron.get()), nullptr);

    const auto offline = createManager(Variant::parakeetUnifiedOffline15s);
    const auto* batch = dynamic_cast<UnifiedAsrManager*>(offline.get());
    ASSERT_NE(batch, nullptr);
    // The offline variant has no configuration of its own, so its engine is expected to get the
    // one of the 2080 ms variant.
    EXPECT_EQ(batch->config(), *unifiedConfig(Variant::parakeetUnified2080ms));
    EXPECT_EQ(batch->encoderPrecision(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");

    // CPU only differs from the default of all units, so finding it in the engine proves that the
    // argument was passed on.
    platform::coreml::MLModelConfiguration cpu;
    cpu.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    const auto streaming = createManager(Variant::parakeetUnified640ms, cpu);
    const auto* unified = dynamic_cast<StreamingUnifiedAsrManager*>(streaming.get());
    ASSERT_NE(unified, nullptr);
    // 7 chunk frames and 1 right frame make 8, so the 640 ms of the variant's name come to 80 ms
    // per frame.
    EXPECT_EQ(unified->config().chunkFrames, 7);
    EXPECT_EQ(unified->config().rightFrames, 1);
    EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(unified->mlConfiguration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
    const auto cpuOffline = createManager(Variant::parakeetUnifiedOffline15s, cpu);
    // A cast to a reference throws std::bad_cast on the wrong type, so no null check is needed
    // here.
    EXPECT_EQ(dynamic_cast<UnifiedAsrManager&>(*cpuOffline).mlConfiguration().computeUnits,
              platform::coreml::MLComputeUnits::cpuOnly);

    // Without one, the unified engines get the default configuration too, not their own default
    // (CPU and Neural Engine with low-precision accumulation).
    const auto defaultStreaming = createManager(Variant::parakeetUnified320ms);
    // Covers both unified engines, streaming and batch; batch still points into offline, which
    // lives until the end of the test.
    for (const auto& configuration : {dynamic_cast<StreamingUnifiedAsrManager&>(*defaultStreaming).mlConfiguration(),
                                      batch->mlConfiguration()}) {
        EXPECT_EQ(configuration.computeUnits, platform::coreml::MLComputeUnits::all);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

}  // namespace
}  // namespace sonavox
