#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonavox/Repo.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

class StreamingAsrManager;

// The library's streaming recogniser choices: three end-of-utterance chunk sizes, three English
// Nemotron chunk sizes, four Parakeet Unified streaming latencies and the Unified offline batch.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

std::span<const StreamingModelVariant> caseList(std::type_identity<StreamingModelVariant>);
std::span<const StreamingEngineFamily> caseList(std::type_identity<StreamingEngineFamily>);

std::string_view rawValue(StreamingModelVariant variant);
std::string_view rawValue(StreamingEngineFamily family);
std::string_view displayName(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
// Present exactly for the end-of-utterance cases.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
// Present exactly for the Nemotron cases.
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// Present exactly for the four streaming Unified cases.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new engine of the variant's family, models not loaded. Without a configuration, Core ML's
// default one (all compute units); end-of-utterance engines debounce 1280 ms; Unified engines
// take the int8 encoder and, where the case has no window, the 2080 ms configuration.
std::unique_ptr<StreamingAsrManager> createManager(
    StreamingModelVariant variant, const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace sonavox
