#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsBundle.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"

// Reads a language pack's "constants_bin" folder: the fixed tensors, the tokenizer and the
// built-in voices, whose files hold a key/value cache snapshot in a subset of the safetensors
// format. Stateless; every call reads from disk.
namespace sonavox::PocketTtsConstantsLoader {

// A missing or malformed constants file. The texts are the payload's: a label, then the detail.
class LoadError : public std::runtime_error {
public:
    enum class Case { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    static LoadError fileNotFound(const std::string& message);
    static LoadError invalidSize(const std::string& message, std::int64_t expected, std::int64_t actual);
    static LoadError malformed(const std::string& message);
    static LoadError tokenizerLoadFailed(const std::string& description);

    Case errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    // The sizes of `invalidSize`; 0 for the other cases.
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }

private:
    LoadError(Case errorCase, const std::string& message, std::int64_t expected = 0, std::int64_t actual = 0);

    Case case_;
    std::string message_;
    std::int64_t expected_;
    std::int64_t actual_;
};

// The pack's constants from directory/"constants_bin". Throws `LoadError`, or the file read's
// `CocoaError` unchanged.
PocketTtsConstantsBundle load(const std::filesystem::path& languageRoot);

// A built-in voice from "constants_bin/<name>.safetensors", the name reduced to its letters,
// numbers and "_": an empty prompt and the file's cache snapshot.
PocketTtsVoiceData loadVoice(std::string_view voice, const std::filesystem::path& languageRoot);

// The voice name as file names use it: only its letters, numbers and "_", in order.
std::string sanitizedVoiceName(std::string_view voice);

}  // namespace sonavox::PocketTtsConstantsLoader
