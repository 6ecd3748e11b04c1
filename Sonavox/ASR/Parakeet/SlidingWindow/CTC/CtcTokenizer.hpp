#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"

namespace sonavox {

// The CTC spotter model's sub-word tokenizer: its folder's "tokenizer.json" read as BPE.
class CtcTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Case { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

        static Error tokenizerNotFound(const std::filesystem::path& directory);
        static Error missingFile(const std::string& name, const std::filesystem::path& directory);
        static Error initializationFailed(std::exception_ptr underlying);
        static Error applicationSupportNotFound();

        Case errorCase() const { return case_; }
        std::exception_ptr underlyingError() const { return underlying_; }

    private:
        Error(Case errorCase, const std::string& message, std::exception_ptr underlying = {})
            : std::runtime_error(message), case_(errorCase), underlying_(std::move(underlying)) {}
        Case case_;
        std::exception_ptr underlying_;
    };

    // `load(from:)` on the default CTC model folder.
    static CtcTokenizer load();
    // Throws `tokenizerNotFound` when the folder has no "tokenizer.json", and wraps any failure
    // of reading it in `initializationFailed`.
    static CtcTokenizer load(const std::filesystem::path& from);

    // The form used for vocabulary terms: with the leading word-boundary marker.
    std::vector<std::int64_t> encode(const std::string& text) const;
    std::vector<std::int64_t> encodeWithoutBoundary(const std::string& text) const;
    // The encoding with the marker and, when it differs, the one without.
    std::vector<std::vector<std::int64_t>> encodeVariants(const std::string& text) const;

    // The 110M CTC model's folder in the library's models folder, whatever variant is in use.
    static std::filesystem::path getCtcModelDirectory();

    const BpeTokenizer& bpeTokenizer() const { return bpeTokenizer_; }

private:
    explicit CtcTokenizer(BpeTokenizer tokenizer) : bpeTokenizer_(std::move(tokenizer)) {}

    BpeTokenizer bpeTokenizer_;
};

}  // namespace sonavox
