#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform::foundation {

// A file-system error of the original platform's file layer: its code, the file it concerns
// and a description, which is the text `what()` gives.
class CocoaError : public std::runtime_error {
public:
    enum class Code : long {
        fileNoSuchFile = 4,
        fileReadUnknown = 256,
        fileReadNoPermission = 257,
        fileReadCorruptFile = 259,
        fileReadNoSuchFile = 260,
        fileReadInapplicableStringEncoding = 261,
    };

    CocoaError(Code code, std::filesystem::path filePath, const std::string& localizedDescription)
        : std::runtime_error(localizedDescription), code_(code), filePath_(std::move(filePath)) {}

    Code code() const { return code_; }
    const std::filesystem::path& filePath() const { return filePath_; }

private:
    Code code_;
    std::filesystem::path filePath_;
};

}  // namespace platform::foundation
