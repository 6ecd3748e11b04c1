#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

// The JSON vocabulary files beside Parakeet model sets: token id to vocabulary piece.
namespace sonavox::ParakeetVocabulary {

using Vocabulary = std::unordered_map<std::int64_t, std::string>;

// The whole file; throws std::filesystem::filesystem_error when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// A list of strings (the id is the position) or an object of strings keyed by decimal ids (keys
// that are not such ids are skipped); nothing for any other document.
std::optional<Vocabulary> pieces(const nlohmann::json& document);

}  // namespace sonavox::ParakeetVocabulary
