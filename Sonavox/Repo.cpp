/*
 * Answers every query about a `Repo` from one constant table, using the enumerator's numeric value
 * as the row index, so there is no search and no failure result. A compile-time check ties the row
 * order to the enum and guarantees the prefix that `name` cuts off. The case list is derived from
 * the same table. Nothing here changes at run time, and the returned views refer to string
 * literals, so they stay valid for the whole program and need no locking.
 */
#include "Sonavox/Repo.hpp"

#include <array>
#include <cstddef>

namespace sonavox {
namespace {

// `name` removes this by length alone, without comparing, so each raw value has to begin with it;
// the check below the table enforces that.
constexpr std::string_view organisationPrefix = "Velarim/";
constexpr std::string_view mainRevision = "main";
// Used for `Repo::diarizer` alone; the other cases resolve to `main`.
constexpr std::string_view diarizerRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

// One row of the table. `remotePath` and `subPath` are either both set or both absent: a row with
// a sub-folder must also name its hub repository, because the raw value then carries an extra part
// that is not in the repository identifier.
struct Entry {
    Repo repo;
    std::string_view rawValue;
    // Absent when the hub repository is the raw value itself.
    std::optional<std::string_view> remotePath;
    // Stored separately because it can differ from the tail of the raw value:
    // `nemotronStreaming2240` ends in "2240ms" but its files are in "nemotron_coreml_2240ms". Do
    // not derive one from the other.
    std::optional<std::string_view> subPath;
    // Different in each row, so model sets that share a hub repository, such as the three
    // `parakeetEou` cases, get separate cache folders.
    std::string_view folderName;
};

// Converts to either optional field, which keeps the rows for whole repositories short.
constexpr auto none = std::nullopt;

// Declaration order of `Repo`; the folder names that keep "-coreml" or otherwise depart from
// "name without -coreml" are deliberate.
constexpr std::array<Entry, 47> entries{{
    {Repo::formpick, "Velarim/formpick-coreml", none, none, "formpick"},
    {Repo::vad, "Velarim/silero-vad-coreml", none, none, "silero-vad"},
    {Repo::localVqe, "Velarim/localvqe-coreml", none, none, "localvqe"},
    {Repo::parakeetV3, "Velarim/parakeet-tdt-0.6b-v3-coreml", none, none, "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetRedux, "Velarim/parakeet-redux-coreml", none, none, "parakeet-redux"},
    {Repo::parakeetUltra, "Velarim/parakeet-ultra-coreml", none, none, "parakeet-ultra"},
    {Repo::tessel2, "Velarim/tessel-2-coreml", none, none, "tessel-2"},
    {Repo::parakeetV2, "Velarim/parakeet-tdt-0.6b-v2-coreml", none, none, "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "Velarim/parakeet-ctc-110m-coreml", none, none, "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "Velarim/parakeet-ctc-0.6b-coreml", none, none, "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "Velarim/sensevoice-small-coreml", none, none, "sensevoice-small"},
    {Repo::campPlus, "Velarim/campplus-coreml", none, none, "campplus"},
    {Repo::fsmnVad, "Velarim/fsmn-vad-coreml", none, none, "fsmn-vad"},
    {Repo::paraformerLargeZh, "Velarim/paraformer-large-zh-coreml", none, none, "paraformer-large-zh"},
    {Repo::parakeetJa, "Velarim/parakeet-0.6b-ja-coreml", none, none, "parakeet-ja"},
    {Repo::parakeetEou160, "Velarim/parakeet-realtime-eou-120m-coreml/160ms",
     "Velarim/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "Velarim/parakeet-realtime-eou-120m-coreml/320ms",
     "Velarim/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "Velarim/parakeet-realtime-eou-120m-coreml/1280ms",
     "Velarim/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "Velarim/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "Velarim/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "Velarim/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "Velarim/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "Velarim/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "Velarim/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "Velarim/parakeet-unified-en-0.6b-coreml", none, none, "parakeet-unified-en-0.6b"},
    {Repo::nemotronMultilingual, "Velarim/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", none, none,
     "nemotron-multilingual"},
    {Repo::diarizer, "Velarim/speaker-diarization-coreml", none, none, "speaker-diarization"},
    {Repo::kokoro, "Velarim/kokoro-82m-coreml", none, none, "kokoro"},
    {Repo::dozidiZuz, "Velarim/kokoro-82m-coreml/ANE", "Velarim/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::dozidiZuzZh, "Velarim/kokoro-82m-coreml/ANE-zh", "Velarim/kokoro-82m-coreml", "ANE-zh",
     "kokoro-82m-coreml/ANE-zh"},
    {Repo::dozidiZuzJa, "Velarim/kokoro-82m-coreml/ANE-ja", "Velarim/kokoro-82m-coreml", "ANE-ja",
     "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "Velarim/diar-streaming-sortformer-coreml", none, none, "sortformer"},
    {Repo::nemotron3Diarization, "Velarim/nemotron-3-diarization-coreml", none, none, "nemotron-3-diarization"},
    {Repo::lseendAmi, "Velarim/ls-eend-coreml/optimized/ami", "Velarim/ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "Velarim/ls-eend-coreml/optimized/ch", "Velarim/ls-eend-coreml", "optimized/ch",
     "ls-eend/ch"},
    {Repo::lseendDihard2, "Velarim/ls-eend-coreml/optimized/dih2", "Velarim/ls-eend-coreml", "optimized/dih2",
     "ls-eend/dih2"},
    {Repo::lseendDihard3, "Velarim/ls-eend-coreml/optimized/dih3", "Velarim/ls-eend-coreml", "optimized/dih3",
     "ls-eend/dih3"},
    {Repo::pocketTts, "Velarim/pocket-tts-coreml", none, none, "pocket-tts"},
    {Repo::multilingualG2p, "Velarim/charsiu-g2p-byt5-coreml", none, none, "charsiu-g2p-byt5"},
    {Repo::parakeetTdtCtc110m, "Velarim/parakeet-tdt-ctc-110m-coreml", none, none, "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "Velarim/cohere-transcribe-03-2026-coreml/q8",
     "Velarim/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "Velarim/canary-1b-v2-coreml", none, none, "canary-1b-v2"},
    {Repo::styletts2, "Velarim/StyleTTS-2-coreml/iteration_3/compiled", "Velarim/StyleTTS-2-coreml",
     "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "Velarim/supertonic-3-coreml", none, none, "supertonic-3"},
    {Repo::neuTts, "Velarim/neutts-2e-coreml", none, none, "neutts-2e"},
    {Repo::luxtts, "Velarim/luxtts-coreml", none, none, "luxtts"},
    {Repo::inflectMicro, "Velarim/inflect-v2-coreml/micro", "Velarim/inflect-v2-coreml", "micro",
     "inflect-v2-coreml/micro"},
    {Repo::inflectNano, "Velarim/inflect-v2-coreml/nano", "Velarim/inflect-v2-coreml", "nano",
     "inflect-v2-coreml/nano"},
    {Repo::chatterbox, "Velarim/chatterbox-multilingual-coreml", none, none, "chatterbox-multilingual"},
    {Repo::chatterboxNano, "Velarim/chatterbox-nano-coreml", none, none, "chatterbox-nano"},
}};

// Checks what the lookups below take for granted. The array size is written by hand and is not
// compared with the enum, so a new enumerator needs its row at the same position and a larger size
// in the same change. A size raised without a row leaves a zero-initialised last row, which fails
// here.
constexpr bool entriesFollowDeclarationOrder() {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // With the rows of `vad` and `localVqe` swapped, row 1 would hold the value 2 and the
        // check would fail.
        if (static_cast<std::size_t>(entries[i].repo) != i) return false;
        // Without the prefix, `name` would cut eight characters off the identifier itself.
        if (!entries[i].rawValue.starts_with(organisationPrefix)) return false;
    }
    return true;
}
// Evaluated while compiling, so a misplaced row stops the build instead of returning another
// repository's paths at run time.
static_assert(entriesFollowDeclarationOrder());

// `caseList` needs contiguous `Repo` values to form a span, which the rows cannot provide. Copying
// them out of the table keeps the list in declaration order without a second list to maintain.
constexpr std::array<Repo, entries.size()> cases = [] {
    std::array<Repo, entries.size()> result{};
    for (std::size_t i = 0; i < entries.size(); ++i) result[i] = entries[i].repo;
    return result;
}();

// The index is not range-checked, so `repo` must be a declared enumerator; an integer cast from
// outside the enum would read past the table.
constexpr const Entry& entry(Repo repo) { return entries[static_cast<std::size_t>(repo)]; }

}  // namespace

// The span refers to a constant with static storage, so callers may keep it.
std::span<const Repo> caseList(std::type_identity<Repo>) { return cases; }

std::string_view rawValue(Repo repo) { return entry(repo).rawValue; }

// `parakeetEou160` gives "parakeet-realtime-eou-120m-coreml/160ms": only the organisation goes,
// the sub-folder part stays.
std::string_view name(Repo repo) { return entry(repo).rawValue.substr(organisationPrefix.size()); }

// Falls back to the raw value for whole repositories. `parakeetEou160` gives
// "Velarim/parakeet-realtime-eou-120m-coreml", while `vad` gives its raw value unchanged.
std::string_view remotePath(Repo repo) { return entry(repo).remotePath.value_or(entry(repo).rawValue); }

std::optional<std::string_view> subPath(Repo repo) { return entry(repo).subPath; }

std::string_view folderName(Repo repo) { return entry(repo).folderName; }

std::string_view revision(Repo repo) { return repo == Repo::diarizer ? diarizerRevision : mainRevision; }

}  // namespace sonavox
