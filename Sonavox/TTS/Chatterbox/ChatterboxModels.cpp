/*
 * Assembles the multilingual engine's model set. A Source names the repository and its files, the
 * shared loading steps deliver the four models, and a callback then parses tokenizer, tables and
 * voice and checks them against each other. The finished parts are moved into one value.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxModelLoading.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace sonavox {

const AppLogger& ChatterboxModels::logger() {
    static const AppLogger shared("ChatterboxModels");
    return shared;
}

ChatterboxModels ChatterboxModels::load(const std::optional<std::filesystem::path>& directory,
                                        const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    namespace names = ModelNames::Chatterbox;
    const ChatterboxModelLoading::Source source{
        Repo::chatterbox,
        "Velarim/chatterbox-multilingual-coreml",
        "chatterbox ",
        {std::string(names::prefillFile), std::string(names::decodeFile), std::string(names::flowFile), std::string(names::vocoderFile)},
        names::auxFiles(),
        std::nullopt,
        "Chatterbox assets found in cache at ",
        "Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026",
        &logger()};
    // A given directory replaces the default root, which is then neither looked up nor created.
    const auto base = directory ? *directory : ChatterboxModelLoading::defaultCacheRoot();
    const auto repoDir = base / "chatterbox-multilingual";
    const auto models = ChatterboxModelLoading::ensureAndLoadModels(source, base, repoDir, progressHandler, stop);

    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::optional<ChatterboxTables> tables;
    std::optional<ChatterboxTables::Direz> voice;
    ChatterboxModelLoading::loadAuxWithRepair(
        source, repoDir,
        [&] {
            // The parts are built as locals and handed to the outer variables after the last
            // check. A failure midway leaves those variables empty, and the callback can run a
            // second time from the start.
            auto loadedTokenizer = std::make_shared<const ChatterboxTokenizer>(repoDir / names::tokenizerFile);
            auto loadedTables = ChatterboxTables::load(repoDir / names::tablesFile);
            auto loadedVoice = ChatterboxTables::loadVoice(repoDir / names::defaultVoiceFile);
            ChatterboxTables::validate(loadedTables, loadedVoice);
            // The tokenizer is checked against the row count of the text embedding table, since
            // its ids select rows there.
            loadedTokenizer->validate(loadedTables.textEmb.rows);
            tokenizer = std::move(loadedTokenizer);
            tables = std::move(loadedTables);
            voice = std::move(loadedVoice);
        },
        stop);
    // Dereferencing the optionals is valid here because loadAuxWithRepair returns normally just
    // when one run of the callback has finished.
    return {models[0], models[1], models[2], models[3], std::move(tokenizer), std::move(*tables), std::move(*voice), repoDir};
}

}  // namespace sonavox
