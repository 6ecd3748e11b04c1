/*
 * Answers every question about a model variant from one constant table and builds the matching
 * engine. A variant's enum value is its row number, the accessors read single columns of that row,
 * and `createManager` picks the engine class by the family column and fills its arguments from the
 * columns belonging to that family. A new variant therefore needs an enumerator, a row at the same
 * position and an entry in the case list.
 */
#include "Sonavox/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

namespace sonavox {
namespace {

using Variant = StreamingModelVariant;
using Family = StreamingEngineFamily;

// One variant's facts. The end-of-utterance rows fill only `eou`, the Nemotron rows only
// `nemotron`, and the streaming Unified rows only `window`; the offline row leaves all three
// empty.
struct Row {
    Variant variant;
    std::string_view raw;
    std::string_view display;
    Family family;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::optional<std::pair<std::int64_t, std::int64_t>> window;  // chunk and right frames, left 70
};

// Rows stand in the order of the enumerators, because the lookup goes by position and a swapped
// pair would silently exchange two models. In the streaming Unified rows, chunk and right frames
// add up to the named latency at 80 ms a frame: 13 + 13 = 26 frames give 2080 ms, and 7 + 1 = 8
// give 640 ms.
constexpr Row rows[] = {
    {Variant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Family::parakeetEou,
     Repo::parakeetEou160, StreamingChunkSize::ms160, std::nullopt, std::nullopt},
    {Variant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Family::parakeetEou,
     Repo::parakeetEou320, StreamingChunkSize::ms320, std::nullopt, std::nullopt},
    {Variant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Family::parakeetEou,
     Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt, std::nullopt},
    {Variant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Family::nemotron, Repo::nemotronStreaming2240,
     std::nullopt, NemotronChunkSize::ms2240, std::nullopt},
    {Variant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Family::nemotron, Repo::nemotronStreaming1120,
     std::nullopt, NemotronChunkSize::ms1120, std::nullopt},
    {Variant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Family::nemotron, Repo::nemotronStreaming560,
     std::nullopt, NemotronChunkSize::ms560, std::nullopt},
    {Variant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Family::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<std::int64_t, std::int64_t>{13, 13}},
    {Variant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Family::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<std::int64_t, std::int64_t>{7, 7}},
    {Variant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Family::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<std::int64_t, std::int64_t>{2, 2}},
    {Variant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Family::parakeetUnified,
     Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair<std::int64_t, std::int64_t>{7, 1}},
    {Variant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     Family::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, std::nullopt},
};

// The index is not checked, so `variant` must be a declared enumerator.
const Row& row(Variant variant) { return rows[static_cast<std::size_t>(variant)]; }

// Only the chunk and right frames differ between Unified windows; the 70 left frames and the rest
// are shared. Values are matched by position, and swapping the two arguments would still compile.
UnifiedConfig unifiedWindow(std::int64_t chunk, std::int64_t right) {
    return {70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10};
}

}  // namespace

// The tag argument carries no data; it selects the overload for the enum type. The array is static
// so that the returned span stays valid after the call.
std::span<const StreamingModelVariant> caseList(std::type_identity<StreamingModelVariant>) {
    static constexpr Variant cases[] = {Variant::parakeetEou160ms,      Variant::parakeetEou320ms,
                                        Variant::parakeetEou1280ms,     Variant::nemotron2240ms,
                                        Variant::nemotron1120ms,        Variant::nemotron560ms,
                                        Variant::parakeetUnified2080ms, Variant::parakeetUnified1120ms,
                                        Variant::parakeetUnified320ms,  Variant::parakeetUnified640ms,
                                        Variant::parakeetUnifiedOffline15s};
    return cases;
}

std::span<const StreamingEngineFamily> caseList(std::type_identity<StreamingEngineFamily>) {
    static constexpr Family cases[] = {Family::parakeetEou, Family::nemotron, Family::parakeetUnified};
    return cases;
}

// The view refers to a string literal in the table, so it never dangles.
std::string_view rawValue(StreamingModelVariant variant) { return row(variant).raw; }

std::string_view rawValue(StreamingEngineFamily family) {
    switch (family) {
        case Family::parakeetEou: return "parakeet-eou";
        case Family::nemotron: return "nemotron";
        case Family::parakeetUnified: return "parakeet-unified";
    }
    // Reached only by a value outside the three families.
    return {};
}

std::string_view displayName(StreamingModelVariant variant) { return row(variant).display; }
StreamingEngineFamily engineFamily(StreamingModelVariant variant) { return row(variant).family; }
Repo repo(StreamingModelVariant variant) { return row(variant).repo; }
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) { return row(variant).eou; }
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) { return row(variant).nemotron; }

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    const auto& window = row(variant).window;
    // Empty for the end-of-utterance, Nemotron and offline rows alike, so a missing window does
    // not by itself tell the family.
    if (!window) return std::nullopt;
    return unifiedWindow(window->first, window->second);
}

std::unique_ptr<StreamingAsrManager> createManager(StreamingModelVariant variant,
                                                   const std::optional<platform::coreml::MLModelConfiguration>& configuration) {
    const auto config = configuration.value_or(platform::coreml::MLModelConfiguration{});
    switch (engineFamily(variant)) {
        case Family::parakeetEou:
            // The dereference relies on each row of this family having its `eou` column filled.
            return std::make_unique<StreamingEouAsrManager>(config, *eouChunkSize(variant), 1280, false);
        case Family::nemotron:
            return std::make_unique<StreamingNemotronAsrManager>(config, nemotronChunkSize(variant));
        case Family::parakeetUnified:
            // The offline case shares its family with the streaming ones, so it has to be singled
            // out before the general return below, which would build a streaming engine for it.
            // Its row has no window, hence the explicit 13 and 13.
            if (variant == Variant::parakeetUnifiedOffline15s) {
                return std::make_unique<UnifiedAsrManager>(config, unifiedWindow(13, 13), UnifiedEncoderPrecision::int8);
            }
            // The four variants that get here all have a window, so the fallback would matter only
            // for a new Unified row without one.
            return std::make_unique<StreamingUnifiedAsrManager>(
                config, unifiedConfig(variant).value_or(unifiedWindow(13, 13)), UnifiedEncoderPrecision::int8);
    }
    return nullptr;
}

}  // namespace sonavox
