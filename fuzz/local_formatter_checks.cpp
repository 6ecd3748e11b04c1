// The local formatter's rules on text from the recogniser and the model. The input holds a section,
// choices, a model's output and a context, separated by NUL bytes. Normalising a section only adds
// spaces; the check of an output either accepts it as trimmed or refuses it with its own message;
// and an output the section's grammar allows (words in the offered casings, joined by spaces or
// the required commas) keeps the section's words and quotation marks, so the check never refuses
// it for those where it accepts the section itself.
#include <algorithm>
#include <array>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

using namespace parlanto::core;

namespace {

// The terminals of one grammar line "name ::= "a" | "b"", unescaped.
std::vector<std::string> alternatives(std::string_view line) {
    std::vector<std::string> found;
    std::string current;
    bool inside = false;
    for (std::size_t i = line.find("::=") + 3; i < line.size(); ++i) {
        const char c = line[i];
        if (!inside) {
            if (c == '"') inside = true;
            continue;
        }
        if (c == '"') {
            found.push_back(std::move(current));
            current.clear();
            inside = false;
        } else if (c == '\\' && i + 1 < line.size()) {
            const char escaped = line[++i];
            current += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
        } else {
            current += c;
        }
    }
    return found;
}

// One text the grammar allows: every word in the casing the choices pick, separators as plain as
// the grammar allows, and a final mark.
std::string allowedOutput(const std::string& grammar, std::string_view choices) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= grammar.size();) {
        const auto end = std::min(grammar.find('\n', start), grammar.size());
        lines.push_back(std::string_view(grammar).substr(start, end - start));
        start = end + 1;
    }
    const auto choice = [&](std::size_t index) {
        return choices.empty() ? 0u : static_cast<unsigned char>(choices[index % choices.size()]);
    };
    std::string output;
    std::size_t word = 0;
    for (const auto symbol : platform::foundation::splitAtWhitespace(lines.front().substr(std::string_view("root ::= ").size()))) {
        if (symbol == "gap") {
            output += " ";
        } else if (symbol == "comma") {
            output += ", ";
        } else if (symbol.starts_with("w")) {
            const auto words = alternatives(lines[5 + word]);
            output += words[choice(word) % words.size()];
            ++word;
        }
    }
    static constexpr std::array<const char*, 4> marks{"", ".", "!", "?"};
    return output + marks[choice(word) % marks.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzzsupport::parts(fuzzsupport::text(data, size), 4);
    const auto section = parts[0];
    const std::string context(parts[3]);

    const auto normalized = FormattingGrammar::normalizeSpacing(section);
    if (platform::foundation::removingWhitespace(normalized) !=
        platform::foundation::removingWhitespace(platform::foundation::repairedUTF8(section))) {
        fuzzsupport::violated("normalising a section only adds spaces");
    }
    for (const auto style : {TextStyle::cleaned, TextStyle::chat, TextStyle::email}) LocalFormatter::needsModel(section, style);
    if (platform::foundation::graphemeCount(LocalFormatter::lastTwoSentences(context)) > 1200) {
        fuzzsupport::violated("the context shown is at most 1200 characters");
    }

    try {
        const auto output = std::string(parts[2]);
        if (LocalFormatter::validate(output, normalized, {}, context) !=
            platform::foundation::trimmingWhitespaceAndNewlines(output)) {
            fuzzsupport::violated("an accepted output is the output trimmed");
        }
    } catch (const VoiceError&) {
    }

    std::string grammar;
    try {
        grammar = FormattingGrammar::make(normalized, {});
        LocalFormatter::userText(normalized, context, {});
    } catch (const VoiceError&) {
        return 0;
    }
    // A section the check refuses as it stands (one without words, say) is never formatted.
    try {
        LocalFormatter::validate(normalized, normalized, {}, "");
    } catch (const VoiceError&) {
        return 0;
    }
    const auto allowed = allowedOutput(grammar, parts[1]);
    try {
        LocalFormatter::validate(allowed, normalized, {}, "");
    } catch (const VoiceError& error) {
        for (const char* kept : {"Formatierung hat Anführungszeichen verändert",
                                 "Formatierung hat Wörter oder ihre Reihenfolge verändert",
                                 "Formatierung hat Inhalt entfernt oder ergänzt", "Formatierung hat zu viel Inhalt verändert"}) {
            if (error.text() == kept) fuzzsupport::violated("what the grammar allows keeps the words and quotation marks");
        }
    }
    return 0;
}
