#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include <gtest/gtest.h>

#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/BpeTokenizerFixture.hpp"
#include "tests/support/TemporaryDirectory.hpp"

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

// Tokens of recognised words, one per word, 0.1 s per character with a leading marker frame, laid
// over frames that spell `spoken`: each word's span covers its own characters.
struct Scene {
    std::vector<TokenTiming> tokens;
    std::string transcript;
};

inline Scene scene(const std::vector<std::string>& recognised) {
    Scene result;
    double time = 0.1;  // after the first blank frame
    for (const auto& word : recognised) {
        const double length = 0.1 * static_cast<double>(word.size() + 1);
        result.tokens.push_back({"\u2581" + word, 0, time, time + length, 1.0f});
        result.transcript += (result.transcript.empty() ? "" : " ") + word;
        time += length;
    }
    return result;
}

inline VocabularyRescorer::Config plainConfig() { return {false, 3, 1, 2.0f, 0.0f, 0.0f, true}; }

// A character-level tokenizer and rescorers over it whose terms carry their CTC tokens.
class RescorerTest : public ::testing::Test {
protected:
    VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms, VocabularyRescorer::Config config = plainConfig(),
                                VocabularyRescorer::Options options = {}) const {
        for (auto& term : terms) {
            term = CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), std::nullopt, tokenizer.encode(term.text()),
                                        term.minSimilarity());
        }
        return {CtcKeywordSpotter(CtcModels{}, blank), context(std::move(terms)), tokenizer, config, std::move(options)};
    }

    testsupport::TemporaryDirectory folder;
    CtcTokenizer tokenizer = rescorertesting::tokenizer(folder.path());
};

// Debug lines written while the object lives, debug level switched on.
class CapturedTrace {
public:
    CapturedTrace() : previous_(platform::log::setSink(sink_)), level_(AppLogger::minimumLevel()) {
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
    }
    ~CapturedTrace() {
        AppLogger::setMinimumLevel(level_);
        platform::log::setSink(previous_);
    }
    CapturedTrace(const CapturedTrace&) = delete;
    CapturedTrace& operator=(const CapturedTrace&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> messages;
        for (const auto& entry : sink_->entries()) messages.push_back(entry.message);
        return messages;
    }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
    AppLogger::Level level_;
};

}  // namespace sonavox::rescorertesting
