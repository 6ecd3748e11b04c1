/*
 * Turns text into CTC token ids by handing it to a BPE tokenizer read from a model folder. `load`
 * is the only way to get an instance: it checks for the tokenizer file, reads it and reports
 * failures as this class's `Error`. The encoding methods then differ only in whether they ask for
 * the word-boundary marker.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"

#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "platform/Foundation/FileManager.hpp"

namespace sonavox {

CtcTokenizer::Error CtcTokenizer::Error::tokenizerNotFound(const std::filesystem::path& directory) {
    return {Case::tokenizerNotFound, "tokenizer.json not found at " + directory.string()};
}
CtcTokenizer::Error CtcTokenizer::Error::missingFile(const std::string& name, const std::filesystem::path& directory) {
    return {Case::missingFile, "Missing required file '" + name + "' in " + directory.string()};
}
// The cause's text goes into the message and the exception itself is kept, so a caller can still
// rethrow it to learn its type.
CtcTokenizer::Error CtcTokenizer::Error::initializationFailed(std::exception_ptr underlying) {
    return {Case::initializationFailed, "Failed to initialize HuggingFace tokenizer: " + localizedDescription(underlying), underlying};
}
CtcTokenizer::Error CtcTokenizer::Error::applicationSupportNotFound() {
    return {Case::applicationSupportNotFound, "Application Support directory not found"};
}

CtcTokenizer CtcTokenizer::load() { return load(getCtcModelDirectory()); }

CtcTokenizer CtcTokenizer::load(const std::filesystem::path& from) {
    // With an error code the lookup cannot throw a filesystem error; a folder that cannot be
    // examined is reported as having no tokenizer.
    std::error_code ignored;
    if (!std::filesystem::exists(from / "tokenizer.json", ignored)) throw Error::tokenizerNotFound(from);
    try {
        return CtcTokenizer(BpeTokenizer::load(from));
    } catch (...) {
        throw Error::initializationFailed(std::current_exception());
    }
}

std::vector<std::int64_t> CtcTokenizer::encode(const std::string& text) const {
    // The last argument asks for the boundary marker and is the only difference from
    // `encodeWithoutBoundary`.
    return bpeTokenizer_.encode(text, false, true);
}

std::vector<std::int64_t> CtcTokenizer::encodeWithoutBoundary(const std::string& text) const {
    return bpeTokenizer_.encode(text, false, false);
}

std::vector<std::vector<std::int64_t>> CtcTokenizer::encodeVariants(const std::string& text) const {
    auto withBoundary = encode(text);
    auto withoutBoundary = encodeWithoutBoundary(text);
    // Equal encodings are returned once, so callers do not handle the same ids twice. The result
    // holds one or two entries, with the marked form first.
    if (withBoundary == withoutBoundary) return {std::move(withBoundary)};
    return {std::move(withBoundary), std::move(withoutBoundary)};
}

std::filesystem::path CtcTokenizer::getCtcModelDirectory() {
    const auto applicationSupport = platform::foundation::FileManager::applicationSupportDirectory();
    if (!applicationSupport) throw Error::applicationSupportNotFound();
    return *applicationSupport / "Sonavox" / "Models" / "parakeet-ctc-110m-coreml";
}

}  // namespace sonavox
