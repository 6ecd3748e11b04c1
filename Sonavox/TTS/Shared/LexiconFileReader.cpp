/*
 * Turns nlohmann's parse events into calls on the reader's virtual hooks, without building a
 * document tree. The handler is a state machine: each key under the root chooses the state that
 * its value must fit, and the end of that value leads back to the root. Values that do not fit
 * throw from inside the event, which ends the parse. What became of the three known keys is
 * recorded along the way and returned, so that a caller can pass it to the require check.
 */
#include "Sonavox/TTS/Shared/LexiconFileReader.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {
namespace {

using platform::foundation::DecodingError;
using Json = nlohmann::json;

// Does not return, which is why the switch cases below that call it need no break or return.
[[noreturn]] void mismatch(const std::string& expected, const char* found) {
    throw DecodingError(DecodingError::Kind::typeMismatch,
                        "Expected to decode " + expected + " but found " + found + " instead.");
}

using Value = LexiconFileReader::Value;

// Where the parser stands in the document.
enum class Place { start, root, sectionValue, hAspireValue, ignoredValue, section, tokens, hAspire, done };

}  // namespace

// Walks the parser's events and hands the entries to the reader.
class LexiconSaxHandler : public nlohmann::json_sax<Json> {
public:
    explicit LexiconSaxHandler(LexiconFileReader& reader) : reader_(reader) {}

    LexiconFileReader::Presence presence;

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("bool"); }
    bool number_integer(number_integer_t) override { return scalar("number"); }
    bool number_unsigned(number_unsigned_t) override { return scalar("number"); }
    bool number_float(number_float_t, const string_t&) override { return scalar("number"); }
    bool binary(binary_t&) override { return scalar("binary"); }

    bool string(string_t& value) override {
        switch (place_) {
        case Place::tokens:
            // Filtered here, so dropped tokens never reach the buffer; a word that loses every
            // token is still handed over, with an empty list.
            if (reader_.keepsToken(value)) tokens_.push_back(value);
            return true;
        case Place::hAspire: reader_.hAspireWord(std::move(value)); return true;
        default: return scalar("string");
        }
    }

    bool start_object(std::size_t) override {
        switch (place_) {
        case Place::start: place_ = Place::root; return true;
        case Place::sectionValue:
            // Sent each time the key's object opens, so a repeated section voids its earlier
            // entries before new ones arrive.
            reader_.beginSection(section_);
            setPresence(Value::present);
            place_ = Place::section;
            return true;
        case Place::ignoredValue: return startIgnored();
        case Place::hAspireValue: mismatch("an unkeyed container", "object");
        case Place::section: mismatch("an unkeyed container", "object");
        default: mismatch("String", "object");
        }
    }

    bool start_array(std::size_t) override {
        switch (place_) {
        case Place::start: mismatch("a keyed container", "array");
        case Place::hAspireValue:
            reader_.beginHAspire();
            presence.hAspire = Value::present;
            place_ = Place::hAspire;
            return true;
        case Place::ignoredValue: return startIgnored();
        case Place::section:
            // The buffer still holds the previous word's tokens.
            tokens_.clear();
            place_ = Place::tokens;
            return true;
        case Place::sectionValue: mismatch("a keyed container", "array");
        default: mismatch("String", "array");
        }
    }

    bool key(string_t& name) override {
        // Keys nested in a skipped value must not be taken for root keys: in {"meta": {"lower":
        // 1}} the inner "lower" is passed over.
        if (place_ == Place::ignoredValue && ignoredDepth_ > 0) return true;
        // Inside a section every key is a word, even one spelled "lower" or "hAspire".
        if (place_ == Place::section) {
            word_ = std::move(name);
            return true;
        }
        if (name == "lower" || name == "caseSensitive") {
            section_ = name == "lower" ? LexiconFileReader::Section::lower : LexiconFileReader::Section::caseSensitive;
            place_ = Place::sectionValue;
        } else if (name == "hAspire") {
            place_ = Place::hAspireValue;
        } else {
            place_ = Place::ignoredValue;
        }
        return true;
    }

    bool end_object() override {
        if (place_ == Place::ignoredValue) return endIgnored();
        // The only other object that can end here is the root itself.
        place_ = place_ == Place::section ? Place::root : Place::done;
        return true;
    }

    bool end_array() override {
        if (place_ == Place::ignoredValue) return endIgnored();
        if (place_ == Place::tokens) {
            // Exactly sized; the buffer stays for the next word.
            reader_.entry(section_, std::move(word_), std::vector<std::string>(tokens_.begin(), tokens_.end()));
            place_ = Place::section;
        } else {
            // Only the "hAspire" array is left at this point.
            place_ = Place::root;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // Throws a plain runtime_error with the parser's text, so a caller cannot catch it as
        // nlohmann's own type.
        throw std::runtime_error(error.what());
    }

private:
    // Handles a single value by state. Null is accepted in place of a section or "hAspire" and
    // recorded as such, leaving it to require to reject it; for a word's token list or a token it
    // is a mismatch like any other scalar.
    bool scalar(const char* type) {
        switch (place_) {
        case Place::start: mismatch("a keyed container", type);
        case Place::sectionValue:
            if (std::string_view(type) != "null") mismatch("a keyed container", type);
            setPresence(Value::null);
            place_ = Place::root;
            return true;
        case Place::hAspireValue:
            if (std::string_view(type) != "null") mismatch("an unkeyed container", type);
            presence.hAspire = Value::null;
            place_ = Place::root;
            return true;
        case Place::ignoredValue:
            // At depth 0 the scalar is the whole skipped value, as in "version": 3; deeper down it
            // is only a part, and the closing bracket ends the skip.
            if (ignoredDepth_ == 0) place_ = Place::root;
            return true;
        case Place::section: mismatch("an unkeyed container", type);
        default: mismatch("String", type);
        }
    }

    bool startIgnored() {
        ++ignoredDepth_;
        return true;
    }

    bool endIgnored() {
        // Objects and arrays share one counter: for [{}] it runs 1, 2, 1, 0, and only the 0
        // returns to the root.
        if (--ignoredDepth_ == 0) place_ = Place::root;
        return true;
    }

    void setPresence(Value value) {
        (section_ == LexiconFileReader::Section::lower ? presence.lower : presence.caseSensitive) = value;
    }

    LexiconFileReader& reader_;
    Place place_ = Place::start;
    LexiconFileReader::Section section_ = LexiconFileReader::Section::lower;
    int ignoredDepth_ = 0;
    // Set by the key event and moved out when the word's array ends.
    std::string word_;
    std::vector<std::string> tokens_;
};

// An empty object or array counts as present and passes.
void LexiconFileReader::require(Value value, const std::string& key) {
    if (value == Value::absent) {
        throw DecodingError(DecodingError::Kind::keyNotFound, "No value associated with key \"" + key + "\".");
    }
    if (value == Value::null) {
        throw DecodingError(DecodingError::Kind::valueNotFound,
                            "Expected a value for key \"" + key + "\" but found null instead.");
    }
}

LexiconFileReader::Presence LexiconFileReader::read(std::string_view json) {
    LexiconSaxHandler handler(*this);
    // The returned flag can be ignored, because each event of the handler returns true or throws.
    // A fresh handler per call starts with all keys absent.
    Json::sax_parse(json, &handler);
    return handler.presence;
}

}  // namespace sonavox
