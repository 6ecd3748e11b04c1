/*
 * Turns token ids into text plus a language, and finds the id of a language's tag. Tag ids are
 * split off before the base vocabulary decodes the rest, so no tag reaches the text.
 */
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"

namespace sonavox {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::vector<std::int64_t> textIds;
    textIds.reserve(ids.size());
    std::optional<std::string> language;
    for (const auto id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            textIds.push_back(id);
        } else if (!language) {
            // A tag without a piece leaves the language unset, so a later tag can still supply it.
            if (const auto piece = base_.piece(id)) language = stripAngleBrackets(*piece);
        }
    }
    std::string text;
    for (const char character : base_.decode(textIds)) {
        // "a  b" becomes "a b"; one leading space survives because `text` is still empty.
        if (character != ' ' || text.empty() || text.back() != ' ') text += character;
    }
    return {std::move(text), std::move(language)};
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string& language) const {
    const std::string target = "<" + language + ">";
    // The set iterates in ascending order, so the lowest id wins if two tags share a piece.
    for (const auto id : langTagTokenIds_) {
        if (base_.piece(id) == target) return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(const std::string& text) {
    if (text.size() > 1 && text.front() == '<' && text.back() == '>') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace sonavox
