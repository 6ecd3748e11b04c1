/*
 * Assembles the Nano engine's model set for one output capacity. The capacity selects the flow and
 * vocoder files and the download variant; the shared loading steps then deliver the four models.
 * Vocabulary, tables and voice are parsed and checked in a callback that may run twice, and the
 * results are moved into the returned value.
 */
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxModelLoading.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoConstants.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

namespace sonavox {

const AppLogger& ChatterboxNanoModels::logger() {
    static const AppLogger shared("ChatterboxNanoModels");
    return shared;
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<std::filesystem::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity, const DownloadProgressHandler& progressHandler,
                                                std::stop_token stop) {
    namespace names = ModelNames::ChatterboxNano;
    namespace constants = ChatterboxNanoConstants;
    const bool extended = capacity == ChatterboxNanoOutputCapacity::extended;
    // Both capacities use the same repository directory, prefill and decode files. The cache check
    // covers just the flow and vocoder named here, so a directory filled for standard still
    // triggers a download when extended files are absent.
    const ChatterboxModelLoading::Source source{
        Repo::chatterboxNano,
        "Velarim/chatterbox-nano-coreml",
        "chatterbox-nano ",
        {std::string(names::prefillFile), std::string(names::decodeFile),
         std::string(extended ? names::flowFileExtended : names::flowFile), std::string(extended ? names::vocoderFileExtended : names::vocoderFile)},
        names::auxFiles(),
        extended ? std::optional<std::string>(std::string(rawValue(capacity))) : std::nullopt,
        "Chatterbox Nano assets found in cache at ",
        "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026",
        &logger()};
    const auto base = directory ? *directory : ChatterboxModelLoading::defaultCacheRoot();
    const auto repoDir = base / "chatterbox-nano";
    const auto models = ChatterboxModelLoading::ensureAndLoadModels(source, base, repoDir, progressHandler, stop);

    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::optional<ChatterboxTables::Nano> tables;
    std::optional<ChatterboxTables::Direz> voice;
    ChatterboxModelLoading::loadAuxWithRepair(
        source, repoDir,
        [&] {
            // Works on locals until the checks have passed, so a failed first run leaves the outer
            // variables empty for the repeat.
            auto loadedTokenizer = std::make_shared<const ChatterboxNanoTokenizer>(repoDir / names::vocabFile, repoDir / names::mergesFile,
                                                                                   repoDir / names::addedTokensFile);
            auto loadedTables = ChatterboxTables::loadNano(repoDir / names::tablesFile);
            auto loadedVoice = ChatterboxTables::loadVoice(repoDir / names::defaultVoiceFile);
            // Widths must match exactly because the synthesizer copies 768 floats per row. Row
            // counts are minimums: speech ids reach 6562, so at least 6563 speech rows are needed,
            // while extra rows do no harm.
            if (loadedTables.textEmb.cols != constants::hiddenSize || loadedTables.speechEmb.cols != constants::hiddenSize ||
                loadedTables.textEmb.rows < constants::textVocabSize || loadedTables.speechEmb.rows < constants::outputVocabSize) {
                // Thrown inside the callback, so wrong dimensions lead to the same delete and
                // fetch again as an unreadable file.
                throw ChatterboxError::malformedAsset("tables dimensions mismatch");
            }
            ChatterboxTables::validateVoice(loadedVoice, constants::hiddenSize);
            loadedTokenizer->validate(loadedTables.textEmb.rows);
            tokenizer = std::move(loadedTokenizer);
            tables = std::move(loadedTables);
            voice = std::move(loadedVoice);
        },
        stop);
    // The optionals hold values here, because a callback that failed for good would have thrown
    // out of loadAuxWithRepair. The capacity is stored too, since the synthesizer derives its
    // token budget and buckets from it.
    return {models[0], models[1], models[2], models[3], capacity, std::move(tokenizer), std::move(*tables), std::move(*voice), repoDir};
}

}  // namespace sonavox
