#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sonavox {

// What a model load is doing.
class DownloadPhase {
public:
    enum class Case { listing, downloading, compiling };

    static DownloadPhase listing() { return DownloadPhase(Case::listing, 0, 0, {}); }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return DownloadPhase(Case::downloading, completedFiles, totalFiles, {});
    }
    static DownloadPhase compiling(std::string modelName) {
        return DownloadPhase(Case::compiling, 0, 0, std::move(modelName));
    }

    Case phaseCase() const { return case_; }
    int completedFiles() const { return completedFiles_; }
    int totalFiles() const { return totalFiles_; }
    const std::string& modelName() const { return modelName_; }

    friend bool operator==(const DownloadPhase&, const DownloadPhase&) = default;

private:
    DownloadPhase(Case phaseCase, int completedFiles, int totalFiles, std::string modelName)
        : case_(phaseCase), completedFiles_(completedFiles), totalFiles_(totalFiles), modelName_(std::move(modelName)) {}

    Case case_;
    int completedFiles_;
    int totalFiles_;
    std::string modelName_;
};

// Progress of a whole model load, from 0 to 1.
struct DownloadProgress {
    double fractionCompleted;
    DownloadPhase phase;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Called from any thread, possibly from several at once. May be empty.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

// Bytes of one file on disk so far and its expected total (-1 when unknown). May be empty.
using ByteProgressHandler = std::function<void(std::int64_t written, std::int64_t expected)>;

}  // namespace sonavox
