/*
 * Vocabulary reading and path helpers for the language model template, kept free of its Config
 * parameter.
 */
#include "Sonavox/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include <nlohmann/json.hpp>

namespace sonavox::ParakeetLanguageModelSupport {

namespace fs = std::filesystem;

ParakeetVocabulary::Vocabulary loadVocabulary(const fs::path& file, std::string_view languageName,
                                              const AppLogger& logger) {
    if (!itemExists(file)) throw AsrModelsError::modelNotFound(file.filename().string(), file);
    const auto contents = ParakeetVocabulary::readFile(file);
    // With exceptions off, malformed JSON comes back as a discarded value and ends in the same
    // error as a wrong shape.
    const auto document = nlohmann::json::parse(contents, nullptr, false);
    auto vocabulary = document.is_discarded() ? std::nullopt : ParakeetVocabulary::pieces(document);
    if (!vocabulary) {
        throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    }
    logger.info("Loaded " + std::string(languageName) + " vocabulary with " + std::to_string(vocabulary->size()) +
                " tokens from " + file.string());
    return std::move(*vocabulary);
}

bool itemExists(const fs::path& path) {
    // A path that cannot be queried counts as absent.
    std::error_code ignored;
    return fs::exists(path, ignored);
}

fs::path modelsFolder(const fs::path& folder) {
    // A trailing slash leaves no filename, so "m/repo/" is first cut to "m/repo"; both spellings
    // give "m".
    return (folder.has_filename() ? folder : folder.parent_path()).parent_path();
}

void removeItem(const fs::path& path) {
    // symlink_status does not follow links, so a dangling link is removed too.
    if (fs::exists(fs::symlink_status(path))) fs::remove_all(path);
}

}  // namespace sonavox::ParakeetLanguageModelSupport
