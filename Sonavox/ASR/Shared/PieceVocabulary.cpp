/*
 * Turns vocabulary JSON into a map from id to piece, trying the array form first and the object
 * form second, so that input fitting neither ends at the one throw.
 */
#include "Sonavox/ASR/Shared/PieceVocabulary.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

CtcVocabulary parsePieceVocabulary(std::string_view json) {
    // With exceptions off, malformed text gives a discarded value, which is neither array nor
    // object.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    // True for an empty container too, so "[]" and "{}" give an empty vocabulary.
    const auto allStrings = [](const nlohmann::json& container) {
        return std::all_of(container.begin(), container.end(), [](const auto& element) { return element.is_string(); });
    };
    CtcVocabulary vocabulary;
    if (document.is_array() && allStrings(document)) {
        for (std::size_t id = 0; id < document.size(); ++id) {
            vocabulary.emplace(static_cast<std::int64_t>(id), document[id].get<std::string>());
        }
        return vocabulary;
    }
    if (document.is_object() && allStrings(document)) {
        for (const auto& [key, piece] : document.items()) {
            // When two keys parse to the same id, the one visited later wins.
            if (const auto id = platform::foundation::parseInteger(key)) vocabulary[*id] = piece.get<std::string>();
        }
        return vocabulary;
    }
    throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
}

}  // namespace sonavox
