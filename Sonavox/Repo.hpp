#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// Every model repository the library can fetch from the model hub: a whole hub repository,
// or one sub-folder of a repository that holds several model sets. All members are constants.
enum class Repo : std::uint8_t {
    formpick,
    vad,
    localVqe,
    parakeetV3,
    parakeetRedux,
    parakeetUltra,
    tessel2,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    dozidiZuz,
    dozidiZuzZh,
    dozidiZuzJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    chatterbox,
    chatterboxNano,
};

std::span<const Repo> caseList(std::type_identity<Repo>);

// "Velarim/" followed by `name`.
std::string_view rawValue(Repo repo);
// The repository path after the organisation, including the sub-folder part where there is one.
std::string_view name(Repo repo);
// The hub repository identifier, organisation included and sub-folder excluded.
std::string_view remotePath(Repo repo);
// The folder inside the hub repository that holds the case's files; none at the repository root.
std::optional<std::string_view> subPath(Repo repo);
// The cache folder relative to the models directory; may contain "/".
std::string_view folderName(Repo repo);
std::string_view revision(Repo repo);

}  // namespace sonavox
