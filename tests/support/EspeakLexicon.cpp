/*
 * Builds a pronunciation lexicon by running espeak-ng once over a list of words and pairing its
 * answers with the words by position. Lower-case words come first and capitals after them, both in
 * the file espeak-ng reads and in the lines it prints, so that order must not change between the
 * steps. The JSON gets each answer split into grapheme clusters, while the returned map keeps it
 * whole.
 */
#include "tests/support/EspeakLexicon.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

// Every 400th all-lower-case word of the American word list.
std::vector<std::string> listWords() {
    std::ifstream list("/usr/share/dict/american-english");
    std::vector<std::string> words;
    std::string line;
    for (int index = 0; std::getline(list, line); ++index) {
        const bool plain = !line.empty() && line.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
        if (plain && index % 400 == 0) words.push_back(line);
    }
    return words;
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    // Only quotes and backslashes are escaped, so the text must hold no control characters.
    for (const char c : text) quoted += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return quoted + "\"";
}

std::string tokens(const std::string& ipa) {
    std::string list = "[";
    for (const auto& character : platform::foundation::graphemeClusters(ipa)) {
        // A size above 1 means that something follows the opening bracket, so the first token gets
        // no comma.
        list += (list.size() > 1 ? ", " : "") + jsonString(character);
    }
    return list + "]";
}

}  // namespace

std::map<std::string, std::string> writeEspeakLexicon(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& words,
                                                      const std::vector<std::string>& capitalWords) {
    auto lower = listWords();
    lower.insert(lower.end(), words.begin(), words.end());
    std::vector<std::string> capitals;
    for (char letter = 'A'; letter <= 'Z'; ++letter) capitals.emplace_back(1, letter);
    capitals.insert(capitals.end(), capitalWords.begin(), capitalWords.end());

    const TemporaryDirectory scratch;
    {
        // The inner block closes the stream, so the words are on disk before espeak-ng reads them.
        std::ofstream input(scratch / "words.txt");
        // A full stop after each word keeps espeak-ng's answers one line per word.
        for (const auto& word : lower) input << word << ".\n";
        for (const auto& word : capitals) input << word << ".\n";
    }
    std::istringstream output(commandOutput({"espeak-ng", "-q", "--ipa", "-v", "en-us", "-f", (scratch / "words.txt").string()}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) {
        const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(line);
        if (!trimmed.empty()) lines.push_back(trimmed);
    }
    // One line too many or too few would give every later word its neighbour's pronunciation.
    if (lines.size() != lower.size() + capitals.size()) throw std::runtime_error("espeak-ng gave another line count");

    std::map<std::string, std::string> written;
    std::string json = "{\"lower\": {";
    for (std::size_t i = 0; i < lower.size(); ++i) {
        json += (i ? ", " : "") + jsonString(lower[i]) + ": " + tokens(lines[i]);
        written[lower[i]] = lines[i];
    }
    json += "}, \"caseSensitive\": {";
    for (std::size_t i = 0; i < capitals.size(); ++i) {
        // The capitals' answers follow all the lower-case ones: after 300 lower-case words, "A" is
        // at index 300.
        const auto& ipa = lines[lower.size() + i];
        json += (i ? ", " : "") + jsonString(capitals[i]) + ": " + tokens(ipa);
        written[capitals[i]] = ipa;
    }
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "us_lexicon_cache.json", std::ios::binary) << json << "}}";
    return written;
}

}  // namespace testsupport
