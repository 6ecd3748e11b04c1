#pragma once

#include <filesystem>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "tests/support/BpeTokenizerFixture.hpp"

namespace sonavox::rescorertesting {

// A character-level CTC vocabulary: 0 "<unk>", 1 "▁", 2-27 "a"-"z", blank 28.
inline constexpr std::int64_t blank = 28;
inline constexpr std::int64_t width = 29;

inline std::vector<std::string> pieces() {
    std::vector<std::string> list{"<unk>", "\u2581"};
    for (char letter = 'a'; letter <= 'z'; ++letter) list.emplace_back(1, letter);
    return list;
}

inline CtcTokenizer tokenizer(const std::filesystem::path& folder) {
    testsupport::writeBpeTokenizer(folder, pieces(), {});
    return CtcTokenizer::load(folder);
}

// One frame per id, hot (log-probability 0) on that id and -10 elsewhere.
inline VocabularyRescorer::LogProbs frames(const std::vector<std::int64_t>& ids) {
    VocabularyRescorer::LogProbs rows;
    for (const auto id : ids) {
        rows.emplace_back(width, -10.0f);
        rows.back()[static_cast<size_t>(id)] = 0.0f;
    }
    return rows;
}

// A spoken text: a blank frame, each character of each word after a "▁", a blank frame.
inline VocabularyRescorer::LogProbs spoken(const CtcTokenizer& tokenizer, const std::string& text) {
    std::vector<std::int64_t> ids{blank};
    for (const auto id : tokenizer.encode(text)) ids.push_back(id);
    ids.push_back(blank);
    return frames(ids);
}

inline CustomVocabularyContext context(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

inline VocabularyRescorer::Config plainConfig() { return {false, 3, 1, 2.0f, 0.0f, 0.0f, true}; }

}  // namespace sonavox::rescorertesting
