#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Pinyin syllables written as the Mandarin voice's tokens: the bopomofo letter of the initial, one
// token for the final (a letter, or a fixed character for the compound finals), ㄦ for erhua and
// the tone digit.
namespace sonavox::MandarinBopomofoMap {

// In the order the encoder tries them: the two-letter initials first.
const std::vector<std::string>& initials();
const std::map<std::string, std::string>& initialMap();
const std::map<std::string, std::string>& finalMap();
// The punctuation the vocabulary takes as it is, the space included.
const std::set<std::string>& allowedPunctuation();

// Nothing when the syllable has no spelling (an unknown initial or final, an empty syllable). A
// tone outside 1-5 writes no digit.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);

}  // namespace sonavox::MandarinBopomofoMap
