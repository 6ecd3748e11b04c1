#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A real-data English lexicon: writes "us_lexicon_cache.json" into `folder` with espeak-ng's
// en-us IPA (one token per character) for `words`, for a few hundred words of the American word
// list and, in "caseSensitive", for the capital letters A-Z and `capitalWords`. Returns each
// written word's IPA. Throws when espeak-ng fails.
std::map<std::string, std::string> writeEspeakLexicon(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& words,
                                                      const std::vector<std::string>& capitalWords = {});

}  // namespace testsupport
