/*
 * Reads a vocabulary file's bytes and turns a parsed JSON document into a map from token id to
 * piece. Parsing the text between the two steps is left to the caller. Failures to read throw,
 * while a document of the wrong shape gives an empty optional.
 */
#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/Foundation/Numbers.hpp"

namespace sonavox::ParakeetVocabulary {

std::string readFile(const std::filesystem::path& file) {
    std::error_code ignored;
    // Tested first because opening a directory as a stream can succeed on some platforms and fail
    // only on reading. An error in the test itself counts as "not a directory", so a missing path
    // goes on to the open below.
    if (std::filesystem::is_directory(file, ignored)) {
        throw std::filesystem::filesystem_error("cannot read vocabulary file", file,
                                                std::make_error_code(std::errc::is_a_directory));
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        throw std::filesystem::filesystem_error("cannot open vocabulary file", file,
                                                std::error_code(errno, std::generic_category()));
    }
    std::string contents((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        throw std::filesystem::filesystem_error("cannot read vocabulary file", file,
                                                std::make_error_code(std::errc::io_error));
    }
    return contents;
}

std::optional<Vocabulary> pieces(const nlohmann::json& document) {
    Vocabulary vocabulary;
    if (document.is_array()) {
        std::int64_t id = 0;
        for (const auto& element : document) {
            if (!element.is_string()) return std::nullopt;
            vocabulary.emplace(id++, element.get<std::string>());
        }
        return vocabulary;
    }
    if (document.is_object()) {
        for (const auto& [key, value] : document.items()) {
            // The value is tested before the key, so a non-string value rejects the whole document
            // even under a key that would be skipped.
            if (!value.is_string()) return std::nullopt;
            if (const auto id = platform::foundation::parseInteger(key)) vocabulary[*id] = value.get<std::string>();
        }
        return vocabulary;
    }
    return std::nullopt;
}

}  // namespace sonavox::ParakeetVocabulary
