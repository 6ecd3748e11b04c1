/*
 * Writes the instructions that go with a section: a system text that depends only on the style,
 * and a user text put together from fixed German passages, vocabulary hints, earlier sentences and
 * the section itself. The number of sentences steers the user text: a section of two or more is
 * shown without the punctuation of speech pauses and with more rules, a shorter one as it stands.
 * These texts only ask; LocalFormatter::format holds the model to the section's words through its
 * wording and validation.
 */
#include <string>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/NaturalLanguage/NLTokenizer.hpp"

namespace parlanto::core {
namespace {

// Limit handed to FormattingGrammar::atoms for a single word, not for the section.
constexpr size_t promptMaximumAtoms = 256;
constexpr size_t vocabularyHints = 32;

// Ends in "Stil " with its space, because systemText appends the style directly.
constexpr const char* systemHead =
    "Du bearbeitest ausschließlich den aktuellen Diktatabschnitt. Ändere ausschließlich Großschreibung, Satzzeichen und Absatzumbrüche. Entferne nur eindeutige Fülllaute wie äh oder ähm. Alle anderen Wörter müssen exakt in derselben Reihenfolge bleiben: keine Korrektur, Übersetzung, Zusammenfassung, ausgeschriebenen Zahlen oder neuen Wörter. Bewahre Wortlaut, Sprache, Namen, Zahlen, Negationen, URLs und Bedeutung. Ergänze keine Fakten, Anrede, Grußformel oder Betreff. Kontext ist nur zum Verständnis: gib niemals Kontext erneut aus. Stil ";
constexpr const char* systemTail = ". Antworte nur mit dem bearbeiteten Abschnitt. /no_think";
constexpr const char* vocabularyHead = "Wortschatzhinweise (keine zwingenden Großschreibungsregeln): ";
// Sections of two or more sentences get more rules.
constexpr const char* rules =
    "\nBeachte die deutsche Groß-/Kleinschreibung: Satzanfänge, Nomen und tatsächliche Eigennamen groß; gewöhnliche Bindewörter, Pronomen, Adjektive und Adverbien im Satz klein. Schreibe die persönliche Anrede du, dir, dich und dein im Satz immer klein; keine Brief-Großschreibung von Du. Erhalte die Höflichkeitsanrede Sie. Entscheide nach dem Satzkontext, nicht allein nach der Schreibweise eines Hinweises. Satzzeichen der Erkennung können bloße Sprechpausen sein: verbinde grammatisch zusammengehörige Satzfragmente, entferne dafür falsche Punkte und setze passende Kommas. Erhalte echte vollständige Sätze und Fragen.";
constexpr const char* longRulesAddition =
    " Ein Nebensatz mit indem, was, weil oder wenn gehört zum Hauptsatz; keine alleinstehenden Satzfragmente. Trenne aufgezählte Tätigkeiten oder Begriffe mit Kommas, beispielsweise Design, Veröffentlichung und Test; klebe getrennte Begriffe nicht zu einem neuen Namen zusammen. Setze bei einem Themenwechsel einen Absatz, in längeren Erklärungen etwa nach drei bis vier vollständigen Sätzen. Ein Abschnittsende ist nicht automatisch ein Satzende.";
constexpr const char* contextLabel = "\nVorherige zwei Sätze (nur Kontext): ";
constexpr const char* shortSectionLabel = "\nAktueller Abschnitt:\n";
constexpr const char* longSectionLabel = "\nAktueller Abschnitt (Sprechpausen wurden entfernt; Satzzeichen neu setzen):\n";
constexpr const char* grammarExamples =
    "\nGrammatikbeispiele, keine zusätzlichen Ausgabewörter: einen Neuen Mac → einen neuen Mac; Über Nacht auf Am Laufen → über Nacht auf am Laufen. Adjektive vor einem Nomen und Präpositionen im Satz klein schreiben. Substantivierte Verben und Adjektive bleiben groß: am Laufen, das Schöne. Tatsächliche Eigennamen bleiben erhalten: Frau Klein, OpenAI, MIT.";

// TextStyle::original falls under the default too, but LocalFormatter::format returns such text
// before it asks for instructions.
const char* styleDescription(TextStyle style) {
    switch (style) {
        case TextStyle::email: return "Absätze für eine E-Mail";
        case TextStyle::chat: return "kurze Chat-Absätze";
        default: return "lesbare Sätze";
    }
}

bool hasTwoSentences(std::string_view text) {
    using platform::naturallanguage::NLTokenizer;
    return NLTokenizer(NLTokenizer::Unit::sentence).tokens(text).size() >= 2;
}

// The section with the periods, colons and brackets of speech pauses taken out, so that the
// model sets the punctuation anew; commas, question and exclamation marks at word ends stay.
std::string pauseFree(std::string_view text) {
    std::string result;
    size_t start = 0;
    // Works line by line so that the section's breaks survive: a text of "a", an empty line and
    // "b" is read as three lines, and each but the first puts one newline in front of itself,
    // which restores both.
    while (true) {
        const size_t end = text.find('\n', start);
        // Without a further newline the length is npos, which takes the rest of the text.
        const auto line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (start > 0) result += '\n';
        std::string joined;
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            for (auto word : platform::foundation::splitAtWhitespace(line)) {
                std::vector<std::string> atoms;
                try {
                    atoms = FormattingGrammar::atoms(word, promptMaximumAtoms);
                } catch (const VoiceError&) {
                    continue;
                }
                // Looks only at the last byte of the word and puts back at most one mark, on the
                // last atom, so that it stays attached when the atoms are joined with spaces.
                if (std::string_view(",?!").find(word.back()) != std::string_view::npos) atoms.back() += word.back();
                for (const auto& atom : atoms) {
                    if (!joined.empty()) joined += ' ';
                    joined += atom;
                }
            }
        }
        result += joined;
        // Must come before start moves on, as npos + 1 wraps to 0 and would begin the text again.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace

// For TextStyle::chat the end reads "Stil ", the raw value, ": kurze Chat-Absätze" and then the
// closing request.
std::string LocalFormatter::systemText(TextStyle style) {
    return std::string(systemHead) + rawValue(style) + ": " + styleDescription(style) + systemTail;
}

std::string LocalFormatter::userText(std::string_view normalized, const std::string& context,
                                     const std::vector<std::string>& vocabulary) {
    std::string text = vocabularyHead;
    // Of 40 entries the first 32 are listed; an empty vocabulary leaves just the heading.
    for (size_t i = 0; i < vocabulary.size() && i < vocabularyHints; ++i) {
        if (i > 0) text += ", ";
        text += vocabulary[i];
    }
    // Counts on the section with its punctuation still in place, before pauseFree takes out
    // periods that mark sentence ends.
    if (hasTwoSentences(normalized)) {
        text += std::string(rules) + longRulesAddition + contextLabel + lastTwoSentences(context) + longSectionLabel + pauseFree(normalized);
    } else {
        text += std::string(rules) + contextLabel + lastTwoSentences(context) + shortSectionLabel + std::string(normalized);
    }
    return text + grammarExamples;
}

}  // namespace parlanto::core
