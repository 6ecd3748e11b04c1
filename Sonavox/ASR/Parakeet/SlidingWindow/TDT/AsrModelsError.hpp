#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace sonavox {

// Failures of finding, fetching and opening a Parakeet model set.
class AsrModelsError : public std::runtime_error {
public:
    enum class Case { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    static AsrModelsError modelNotFound(std::string fileName, std::filesystem::path location);
    static AsrModelsError downloadFailed(std::string message);
    static AsrModelsError loadingFailed(std::string message);
    static AsrModelsError modelCompilationFailed(std::string message);

    Case errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }

    // The file and where it was looked for, for `modelNotFound`.
    const std::string& fileName() const { return fileName_; }
    const std::filesystem::path& location() const { return location_; }
    // The message of the other cases.
    const std::string& message() const { return message_; }

private:
    AsrModelsError(Case errorCase, const std::string& description);

    Case case_;
    std::string fileName_;
    std::filesystem::path location_;
    std::string message_;
};

}  // namespace sonavox
