/*
 * Loads a JSON vocabulary once into two maps, one by the original text key and one by numeric id,
 * and then turns ids into text through the second. Lookups change nothing after construction.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

// An empty file yields an empty string, which the constructor's JSON parse then rejects with an
// exception.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::filesystem::filesystem_error("cannot read vocabulary file", path,
                                                std::error_code(errno, std::generic_category()));
    }
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad()) {
        throw std::filesystem::filesystem_error("cannot read vocabulary file", path,
                                                std::make_error_code(std::errc::io_error));
    }
    return contents.str();
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    using namespace platform::foundation::JSONDecoding;
    const auto json = nlohmann::json::parse(readFile(vocabPath));
    for (const auto& [key, value] : decodeObject(json).items()) {
        auto piece = decodeString(value);
        // Copies the piece, since the next line moves it away. If two keys parse to the same id,
        // the later one visited wins.
        if (const auto id = platform::foundation::parseInteger(key)) idToToken_[*id] = piece;
        vocab_.emplace(key, std::move(piece));
    }
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string text;
    for (const auto id : ids) {
        // Unknown ids are skipped without a trace in the text.
        if (const auto found = idToToken_.find(id); found != idToToken_.end()) text += found->second;
    }
    // Trimming drops the space left by a marker on the first piece.
    return platform::foundation::trimmingWhitespace(spaced(std::move(text)));
}

std::string Tokenizer::spaced(std::string piece) {
    const auto marker = ASRConstants::sentencePieceWordBoundary;
    // The search resumes one past the match because the marker has just shrunk to a single space;
    // adjacent markers give one space each.
    for (auto position = piece.find(marker); position != std::string::npos; position = piece.find(marker, position + 1)) {
        piece.replace(position, marker.size(), " ");
    }
    return piece;
}

// Returns a copy with its markers intact, and unlike `decode` reports an unknown id, as nullopt.
std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end()) return std::nullopt;
    return found->second;
}

}  // namespace sonavox
