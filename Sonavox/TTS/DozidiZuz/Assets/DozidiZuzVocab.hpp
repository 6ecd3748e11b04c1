#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavox {

// Phoneme symbols to the token ids of the first stage's input.
struct DozidiZuzVocab {
    // One user-perceived character (in NFC) to its token id.
    std::unordered_map<std::string, std::int32_t> map;

    // Reads a "vocab.json": an object of one-character names to integer ids. Members with another
    // name or a value that is not an integer are skipped; an id outside 32 bits rejects the file.
    // Throws `DozidiZuzError` (`vocabMissing`, `vocabParseFailed`), the file's read error or the
    // JSON parser's error.
    static DozidiZuzVocab load(const std::filesystem::path& url);

    // The number of Unicode scalars.
    static int phonemeLength(std::string_view phonemes);

    // The ids of the phoneme string's scalars, each looked up on its own (unknown ones dropped),
    // framed by the boundary ids. `phonemeSequenceTooLong` above 510 scalars.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;
};

}  // namespace sonavox
