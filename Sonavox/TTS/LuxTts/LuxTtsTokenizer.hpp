#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavox {

// Maps LuxTTS phoneme strings to the text encoder's token ids through the vocabulary file
// "tokens.txt": one entry per line, the token, a tab and the decimal id. Immutable after loading;
// usable from any thread.
class LuxTtsTokenizer {
public:
    // Reads and parses the vocabulary. LuxTtsError (tokenizerFailed) for an unreadable file, a
    // malformed line (no tab, an id that is not a whole decimal or outside 32 bits), a repeated
    // token or a missing pad token "_".
    explicit LuxTtsTokenizer(const std::filesystem::path& tokensFileURL);

    // The ids of the string's Unicode scalars in order, without pad, start or end ids. Scalars
    // missing from the vocabulary are skipped and named once per call in a warning.
    std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
    // The ids of the known tokens in order; unknown ones are dropped silently.
    std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

    const std::unordered_map<std::string, std::int64_t>& tokenToId() const { return tokenToId_; }
    std::int64_t padId() const { return padId_; }
    std::size_t vocabSize() const { return tokenToId_.size(); }

private:
    std::unordered_map<std::string, std::int64_t> tokenToId_;
    std::int64_t padId_ = 0;
};

}  // namespace sonavox
