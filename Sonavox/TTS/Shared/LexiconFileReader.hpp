#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonavox {

// Reads a pronunciation lexicon file in one pass, handing each entry over as it is read instead
// of building the whole document first (the English file holds some 200,000 words). The file is
// one JSON object: "lower" and "caseSensitive", each an object from word to an array of phoneme
// token strings, and "hAspire", an array of words; other keys are skipped. A value of another type
// throws `platform::foundation::DecodingError`, malformed JSON nlohmann's parse error. When a
// key appears twice, the later value counts.
class LexiconFileReader {
public:
    enum class Section { lower, caseSensitive };

    enum class Value { absent, null, present };

    // What each key held once the whole file is read.
    struct Presence {
        Value lower = Value::absent;
        Value caseSensitive = Value::absent;
        Value hAspire = Value::absent;
    };

    // The key's value, or the decoding error of a required key that is missing or null.
    static void require(Value value, const std::string& key);

    virtual ~LexiconFileReader() = default;

    Presence read(std::string_view json);

protected:
    // A section's object starts: entries handed over before for the same section are void.
    virtual void beginSection(Section section) = 0;
    virtual void entry(Section section, std::string word, std::vector<std::string> tokens) = 0;
    // The "hAspire" array starts; words handed over before are void.
    virtual void beginHAspire() {}
    virtual void hAspireWord(std::string) {}
    // Tokens for which this is false are dropped while reading.
    virtual bool keepsToken(const std::string&) const { return true; }

private:
    friend class LexiconSaxHandler;
};

}  // namespace sonavox
