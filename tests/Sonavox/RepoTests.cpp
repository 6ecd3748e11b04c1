/*
 * Checks the model repository enum against a hand-written table that gives, for each case, the
 * expected name, remote path, optional sub-path and folder. The first test ties the table to the
 * enum by count and position, so the tests that loop over the table afterwards cover the whole
 * enum. The others look for rules across the rows: how a default folder name arises, how a raw
 * value is put together, which case is pinned to a commit, and how strictly a raw value is
 * matched. The table is constant, so the tests share no changing state and can run in any order.
 */
#include "Sonavox/Repo.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Sonavox/Shared/CaseIterable.hpp"

namespace sonavox {
namespace {

// Expected values for one enum case. The raw value is not stored: the tests build it as the owner
// prefix plus name. That is why name may carry a variant after a slash, as in
// kokoro-82m-coreml/ANE, while remotePath stops at the repository.
struct RepoRow {
    Repo repo;
    std::string name;
    std::string remotePath;
    // Empty when the case stands for the whole repository; the raw value and remotePath must then
    // be equal.
    std::optional<std::string> subPath;
    std::string folderName;
    // The folder name is an explicit value rather than the name without "-coreml".
    bool explicitFolder;
};

// Rows must stand in the enum's declaration order, because the first test compares by index.
// Several cases may share a remotePath, as the four ls-eend rows do, but their names and folders
// still differ. A new enum case needs a row at the matching place, and the expected count of 47
// rises with it, as does the count of 23 if its folder is explicit.
const std::vector<RepoRow> catalogue = {
    {Repo::formpick, "formpick-coreml", "Velarim/formpick-coreml", std::nullopt, "formpick", false},
    {Repo::vad, "silero-vad-coreml", "Velarim/silero-vad-coreml", std::nullopt, "silero-vad", false},
    {Repo::localVqe, "localvqe-coreml", "Velarim/localvqe-coreml", std::nullopt, "localvqe", false},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "Velarim/parakeet-tdt-0.6b-v3-coreml", std::nullopt,
     "parakeet-tdt-0.6b-v3", false},
    {Repo::parakeetRedux, "parakeet-redux-coreml", "Velarim/parakeet-redux-coreml", std::nullopt, "parakeet-redux",
     false},
    {Repo::parakeetUltra, "parakeet-ultra-coreml", "Velarim/parakeet-ultra-coreml", std::nullopt, "parakeet-ultra",
     false},
    {Repo::tessel2, "tessel-2-coreml", "Velarim/tessel-2-coreml", std::nullopt, "tessel-2", false},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "Velarim/parakeet-tdt-0.6b-v2-coreml", std::nullopt,
     "parakeet-tdt-0.6b-v2", false},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "Velarim/parakeet-ctc-110m-coreml", std::nullopt,
     "parakeet-ctc-110m-coreml", true},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "Velarim/parakeet-ctc-0.6b-coreml", std::nullopt,
     "parakeet-ctc-0.6b-coreml", true},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "Velarim/sensevoice-small-coreml", std::nullopt,
     "sensevoice-small", false},
    {Repo::campPlus, "campplus-coreml", "Velarim/campplus-coreml", std::nullopt, "campplus", false},
    {Repo::fsmnVad, "fsmn-vad-coreml", "Velarim/fsmn-vad-coreml", std::nullopt, "fsmn-vad", false},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "Velarim/paraformer-large-zh-coreml", std::nullopt,
     "paraformer-large-zh", false},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "Velarim/parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja",
     true},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "Velarim/parakeet-realtime-eou-120m-coreml",
     "160ms", "parakeet-eou-streaming/160ms", true},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "Velarim/parakeet-realtime-eou-120m-coreml",
     "320ms", "parakeet-eou-streaming/320ms", true},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "Velarim/parakeet-realtime-eou-120m-coreml",
     "1280ms", "parakeet-eou-streaming/1280ms", true},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "Velarim/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms", true},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "Velarim/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms", true},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "Velarim/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms", true},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "Velarim/parakeet-unified-en-0.6b-coreml",
     std::nullopt, "parakeet-unified-en-0.6b", false},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "Velarim/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt, "nemotron-multilingual", true},
    {Repo::diarizer, "speaker-diarization-coreml", "Velarim/speaker-diarization-coreml", std::nullopt,
     "speaker-diarization", false},
    {Repo::kokoro, "kokoro-82m-coreml", "Velarim/kokoro-82m-coreml", std::nullopt, "kokoro", true},
    {Repo::dozidiZuz, "kokoro-82m-coreml/ANE", "Velarim/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE", true},
    {Repo::dozidiZuzZh, "kokoro-82m-coreml/ANE-zh", "Velarim/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh",
     true},
    {Repo::dozidiZuzJa, "kokoro-82m-coreml/ANE-ja", "Velarim/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja",
     true},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "Velarim/diar-streaming-sortformer-coreml", std::nullopt,
     "sortformer", true},
    {Repo::nemotron3Diarization, "nemotron-3-diarization-coreml", "Velarim/nemotron-3-diarization-coreml",
     std::nullopt, "nemotron-3-diarization", false},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "Velarim/ls-eend-coreml", "optimized/ami", "ls-eend/ami", true},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "Velarim/ls-eend-coreml", "optimized/ch", "ls-eend/ch",
     true},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "Velarim/ls-eend-coreml", "optimized/dih2",
     "ls-eend/dih2", true},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "Velarim/ls-eend-coreml", "optimized/dih3",
     "ls-eend/dih3", true},
    {Repo::pocketTts, "pocket-tts-coreml", "Velarim/pocket-tts-coreml", std::nullopt, "pocket-tts", false},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "Velarim/charsiu-g2p-byt5-coreml", std::nullopt,
     "charsiu-g2p-byt5", false},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "Velarim/parakeet-tdt-ctc-110m-coreml", std::nullopt,
     "parakeet-tdt-ctc-110m", false},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "Velarim/cohere-transcribe-03-2026-coreml",
     "q8", "cohere-transcribe/q8", true},
    {Repo::canary1bV2, "canary-1b-v2-coreml", "Velarim/canary-1b-v2-coreml", std::nullopt, "canary-1b-v2", false},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "Velarim/StyleTTS-2-coreml", "iteration_3/compiled",
     "styletts2", true},
    {Repo::supertonic3, "supertonic-3-coreml", "Velarim/supertonic-3-coreml", std::nullopt, "supertonic-3", false},
    {Repo::neuTts, "neutts-2e-coreml", "Velarim/neutts-2e-coreml", std::nullopt, "neutts-2e", false},
    {Repo::luxtts, "luxtts-coreml", "Velarim/luxtts-coreml", std::nullopt, "luxtts", false},
    {Repo::inflectMicro, "inflect-v2-coreml/micro", "Velarim/inflect-v2-coreml", "micro", "inflect-v2-coreml/micro",
     true},
    {Repo::inflectNano, "inflect-v2-coreml/nano", "Velarim/inflect-v2-coreml", "nano", "inflect-v2-coreml/nano", true},
    {Repo::chatterbox, "chatterbox-multilingual-coreml", "Velarim/chatterbox-multilingual-coreml", std::nullopt,
     "chatterbox-multilingual", false},
    {Repo::chatterboxNano, "chatterbox-nano-coreml", "Velarim/chatterbox-nano-coreml", std::nullopt,
     "chatterbox-nano", false},
};

// Models the default folder rule separately from folderName, so the two can be compared. It
// removes "-coreml" wherever the scan meets it, not just at the end: inflect-v2-coreml/micro
// becomes inflect-v2/micro. The parameter is a copy because it is edited in place.
std::string withoutCoremlSuffix(std::string name) {
    // 7 is the length of "-coreml". After an erase the search resumes at the same index, since the
    // text behind the match has moved up to it. Each erase shortens the string, so the loop ends.
    for (auto at = name.find("-coreml"); at != std::string::npos; at = name.find("-coreml", at)) name.erase(at, 7);
    return name;
}

// Walks the enum and the table in step, so a missing, extra or swapped case shows up here. The
// last check in the loop turns the raw value back into its case, which proves the round trip for
// each row.
TEST(Repo, EveryCaseInDeclarationOrderWithItsPathsAndFolder) {
    const auto cases = allCases<Repo>();
    ASSERT_EQ(cases.size(), 47u);
    // This must be a fatal check: the loop below uses the table's index on cases and would read
    // past the end if the enum were shorter.
    ASSERT_EQ(catalogue.size(), cases.size());
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const RepoRow& row = catalogue[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cases[i], row.repo);
        EXPECT_EQ(name(row.repo), row.name);
        EXPECT_EQ(rawValue(row.repo), "Velarim/" + row.name);
        EXPECT_EQ(remotePath(row.repo), row.remotePath);
        EXPECT_EQ(subPath(row.repo), row.subPath);
        EXPECT_EQ(folderName(row.repo), row.folderName);
        // The lookup yields an optional, so an empty result also counts as unequal to the case.
        EXPECT_EQ(fromRawValue<Repo>("Velarim/" + row.name), row.repo);
    }
}

// A row without the explicit flag must have the stripped name as its folder, for example
// silero-vad for silero-vad-coreml. Explicit rows are only counted here; their folders are
// compared with the table in the first test.
TEST(Repo, FolderNamesFollowTheDefaultRuleUnlessExplicit) {
    int explicitFolders = 0;
    for (const RepoRow& row : catalogue) {
        SCOPED_TRACE(row.name);
        if (row.explicitFolder) {
            ++explicitFolders;
        } else {
            EXPECT_EQ(folderName(row.repo), withoutCoremlSuffix(row.name));
        }
    }
    // Guards the flags themselves: setting one wrongly would skip that row's check above, but it
    // would also change this count.
    EXPECT_EQ(explicitFolders, 23);
    // The rule is case-sensitive: "-CoreML" would stay, so this folder must be explicit.
    EXPECT_EQ(withoutCoremlSuffix(std::string(name(Repo::nemotronMultilingual))),
              "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML");
}

// Splits the rows by whether they have a sub-path. Without one, the raw value is the remote path
// itself. With one, the raw value is the remote path, a slash and the sub-path, apart from three
// cases whose raw value ends in a shorter form.
TEST(Repo, SubFolderCasesJoinRepositoryAndSubPathExceptEnglishNemotron) {
    for (const RepoRow& row : catalogue) {
        SCOPED_TRACE(row.name);
        if (!row.subPath) {
            EXPECT_EQ(remotePath(row.repo), rawValue(row.repo));
            continue;
        }
        // For these three the sub-path is a longer directory name: nemotronStreaming560 has the
        // sub-path nemotron_coreml_560ms, while its raw value ends in /560ms. Code that needs the
        // real remote directory must therefore use subPath and not cut it out of the raw value.
        const bool englishNemotron = row.repo == Repo::nemotronStreaming2240 ||
                                     row.repo == Repo::nemotronStreaming1120 ||
                                     row.repo == Repo::nemotronStreaming560;
        const std::string joined = row.remotePath + "/" + *row.subPath;
        // Works in both directions: ordinary rows must match the joined text, and the three
        // exceptions must not. An exception that began to follow the rule would fail here too.
        EXPECT_EQ(rawValue(row.repo) == joined, !englishNemotron);
    }
    EXPECT_TRUE(rawValue(Repo::nemotronStreaming1120).ends_with("/1120ms"));
    // Two cases can point at one remote repository, so the folder name, not the remote path, has
    // to tell them apart.
    EXPECT_EQ(remotePath(Repo::kokoro), remotePath(Repo::dozidiZuz));
    EXPECT_NE(folderName(Repo::kokoro), folderName(Repo::dozidiZuz));
}

// Loops over the enum rather than the table, so a new case is expected on "main" unless this
// condition is extended.
TEST(Repo, OnlyTheDiarizerIsPinnedToACommit) {
    for (const Repo repo : allCases<Repo>()) {
        SCOPED_TRACE(rawValue(repo));
        EXPECT_EQ(revision(repo), repo == Repo::diarizer ? "df2625ac79a7ac6b65ad868fee6d80f320da4232" : "main");
    }
}

// The lookup accepts the complete raw value and nothing close to it: no trimming, no case folding
// and no partial match.
TEST(Repo, RawValueLookupIsExact) {
    EXPECT_EQ(fromRawValue<Repo>("Velarim/silero-vad-coreml"), Repo::vad);
    // Each text is one step away from a real value: the owner prefix is missing or in another
    // case, a letter differs in case, a slash or space is added, or the suffix is gone.
    // Velarim/ls-eend-coreml is a real remote path, yet no case has it as its raw value, because
    // the ls-eend cases all carry a sub-path.
    for (const char* text : {"silero-vad-coreml", "velarim/silero-vad-coreml", "VELARIM/silero-vad-coreml",
                             "Velarim/Silero-vad-coreml", "Velarim/silero-vad-coreml/", " Velarim/silero-vad-coreml",
                             "Velarim/silero-vad", "Velarim/kokoro-82m-coreml/ane", "Velarim/ls-eend-coreml", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fromRawValue<Repo>(std::string(text)), std::nullopt);
    }
}

}  // namespace
}  // namespace sonavox
