/*
 * Reads a pronunciation lexicon file into lookup tables. The base reader parses the bytes and
 * calls back per section and word, the local `Reader` stores what it is given under NFC keys, and
 * `contentsOf` then checks which sections were there.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/Shared/LexiconFileReader.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

class Reader : public LexiconFileReader {
public:
    DozidiZuzLexicon lexicon;

private:
    std::unordered_map<std::string, std::string>& map(Section section) {
        return section == Section::lower ? lexicon.lower : lexicon.caseSensitive;
    }
    // Emptied at each start, so a section that begins twice keeps its last content.
    void beginSection(Section section) override { map(section).clear(); }
    void entry(Section section, std::string word, std::vector<std::string> tokens) override {
        std::string phonemes;
        for (const auto& token : tokens) phonemes += token;
        // Words that become equal in NFC share a key, and the later one wins.
        map(section)[platform::foundation::nfc(word)] = std::move(phonemes);
    }
    void beginHAspire() override { lexicon.hAspireWords.clear(); }
    void hAspireWord(std::string word) override { lexicon.hAspireWords.insert(platform::foundation::nfc(word)); }
};

}  // namespace

const DozidiZuzLexicon& DozidiZuzLexicon::empty() {
    static const DozidiZuzLexicon lexicon;
    return lexicon;
}

DozidiZuzLexicon DozidiZuzLexicon::contentsOf(const std::filesystem::path& file) {
    try {
        Reader reader;
        const auto presence = reader.read(platform::foundation::readData(file));
        LexiconFileReader::require(presence.lower, "lower");
        // Optional sections count only when present; otherwise whatever was gathered is dropped.
        if (presence.caseSensitive != LexiconFileReader::Value::present) reader.lexicon.caseSensitive.clear();
        if (presence.hAspire != LexiconFileReader::Value::present) reader.lexicon.hAspireWords.clear();
        // A member of a local is not moved implicitly, so without the move the maps would be
        // copied.
        return std::move(reader.lexicon);
    } catch (const std::exception& error) {
        throw DozidiZuzError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                    error.what());
    }
}

}  // namespace sonavox
