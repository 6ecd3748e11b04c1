/*
 * Builds the exceptions of model loading through named factories, the constructor being private.
 * Each factory composes the full text for `what()` and then stores the raw details, so a handler
 * can show the text or branch on the case.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"

namespace sonavox {

AsrModelsError::AsrModelsError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase) {}

AsrModelsError AsrModelsError::modelNotFound(std::string fileName, std::filesystem::path location) {
    // The text is composed before the two arguments are moved into the error; after the moves they
    // could no longer be relied on. `message_` stays empty in this case.
    AsrModelsError error(Case::modelNotFound, "ASR model '" + fileName + "' not found at: " + location.string());
    error.fileName_ = std::move(fileName);
    error.location_ = std::move(location);
    return error;
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
    AsrModelsError error(Case::downloadFailed, "Failed to download ASR models: " + message);
    error.message_ = std::move(message);
    return error;
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
    AsrModelsError error(Case::loadingFailed, "Failed to load ASR models: " + message);
    error.message_ = std::move(message);
    return error;
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
    AsrModelsError error(Case::modelCompilationFailed,
                         "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.");
    error.message_ = std::move(message);
    return error;
}

}  // namespace sonavox
