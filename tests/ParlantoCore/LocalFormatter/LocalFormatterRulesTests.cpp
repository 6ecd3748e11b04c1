/*
 * Checks the rules around the local model: when a text needs it at all, how the previous context
 * is cut, which literals are protected, and which answers are returned or refused with an exact
 * message. The tables pair a dictation with an answer, and refusal() turns a thrown VoiceError
 * into its text, so that an empty string means accepted. One test lists all the answers of the
 * formatter's own grammar for some dictations, which ties grammar and validation together: a
 * change to either can break it. The later tests separate the two targets, as a text field takes
 * far more than a terminal.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"

namespace parlanto::core {
namespace {

using Strings = std::vector<std::string>;

// False means the text can stay as it is, without the model. The rows vary one well-formed
// sentence: the email style asks for the model even then, while the original style does without it
// even for a lower-case start.
TEST(LocalFormatterRules, NeedsModel) {
    struct Case {
        const char* text;
        TextStyle style;
        bool needed;
    };
    const Case cases[] = {
        {"Das ist gut.", TextStyle::cleaned, false},
        {"Das ist gut.", TextStyle::chat, false},
        {"Das ist gut.", TextStyle::email, true},
        {"das ist gut.", TextStyle::original, false},
        {"das ist gut.", TextStyle::cleaned, true},              // lower-case start
        {"Das ist gut", TextStyle::cleaned, true},               // no final mark
        {"Das ist\ngut.", TextStyle::cleaned, true},             // a line feed
        {"Das ist ähm gut.", TextStyle::cleaned, true},          // a filler
        {"Wir treffen uns um acht.", TextStyle::cleaned, true},  // "um" is a filler to the model
        {"Das ist gut. Das auch.", TextStyle::cleaned, true},    // two sentences
        {"Das ist „gut.“", TextStyle::cleaned, false},           // closing quotes are trimmed
        {"„Das ist gut.“", TextStyle::cleaned, true},            // an opening one is not
        {"3 Äpfel sind genug.", TextStyle::cleaned, false},      // a number may start it
        {"Ich gehe Mit dir.", TextStyle::cleaned, true},         // a capitalised function word
        {"Ich\xff\xff\xff\xff\xff gehe Mit dir.", TextStyle::cleaned, true},  // also beside bytes that are not UTF-8
        {"Ich treffe Anna.", TextStyle::cleaned, false},         // a name
        {"Er kauft einen Neuen Mac.", TextStyle::cleaned, true}, // an adjective
        {"Er sagte: Komm.", TextStyle::cleaned, false},          // after a colon
        {"Wir fahren in die USA.", TextStyle::cleaned, false},   // not a capitalised word
        {"  ", TextStyle::cleaned, true},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalFormatter::needsModel(c.text, c.style), c.needed) << c.text;

    std::string words = "Eins";
    // One word and 24 more make 25, the largest number that still does without the model.
    for (int i = 0; i < 24; ++i) words += " wort";
    EXPECT_FALSE(LocalFormatter::needsModel(words + ".", TextStyle::cleaned));   // 25 words
    EXPECT_TRUE(LocalFormatter::needsModel(words + " wort.", TextStyle::cleaned));  // 26 words
}

TEST(LocalFormatterRules, LastTwoSentences) {
    // Sentences end at a full stop, exclamation mark, question mark or line feed, and blank pieces
    // do not count. "A\nB\n\nC." thus has the pieces A, B and C, of which the last two are joined
    // with ". ". Spaces within the pieces are kept.
    const std::pair<std::string, std::string> cases[] = {
        {"Eins. Zwei! Drei?", " Zwei.  Drei"},
        {"Nur einer", "Nur einer"},
        {"", ""},
        {". ! \n \t?", ""},
        {"A\nB\n\nC.", "B. C"},
    };
    for (const auto& [text, tail] : cases) EXPECT_EQ(LocalFormatter::lastTwoSentences(text), tail) << text;

    // The sentence has 700 × 2 = 1,400 characters in 2,100 bytes. Its last 1,200 characters hold
    // 600 umlauts of two bytes each, so 1,800 bytes remain and the tail starts at byte 300.
    // Counting bytes instead would keep too little and could cut an umlaut in half.
    std::string longSentence;
    for (int i = 0; i < 700; ++i) longSentence += "ä ";
    const auto tail = LocalFormatter::lastTwoSentences("Vorne. " + longSentence);
    EXPECT_EQ(tail, longSentence.substr(longSentence.size() - 1200 - 600));  // 1,200 characters, "ä" two bytes
}

TEST(LocalFormatterRules, ProtectedLiterals) {
    // Numbers with their percent sign, links, mail addresses and negations are collected in lower
    // case and sorted rather than in text order. The full stop that ends the sentence does not
    // belong to the link before it.
    EXPECT_EQ(LocalFormatter::protectedLiterals(
                  "Nicht 3,5 % von https://Example.com/x. oder www.test.de, Mail an A.B@Firma.de; kein Problem!"),
              (Strings{"3,5 %", "a.b@firma.de", "https://example.com/x", "kein", "nicht", "www.test.de"}));
    EXPECT_EQ(LocalFormatter::protectedLiterals("I don't know, 12:30 or 1.000.000"),
              (Strings{"1.000.000", "12:30", "don't"}));
    EXPECT_EQ(LocalFormatter::protectedLiterals("Keine Zahlen hier"), Strings{"keine"});
    // The space before a percent sign is part of the literal. Into a text field an answer may
    // still add or drop it, as the rows with 15% below show; into a terminal it may not.
    EXPECT_NE(LocalFormatter::protectedLiterals("3,5 %"), LocalFormatter::protectedLiterals("3,5%"));
}

// Each row expects one exact message, so the order of the checks matters as soon as an answer
// breaks more than one rule.
TEST(LocalFormatterRules, ValidateRejectsEveryKindOfChange) {
    struct Case {
        std::string output;
        std::string original;
        Strings vocabulary;
        std::string context;
        const char* message;
    };
    const std::string ten = "eins zwei drei vier fünf sechs sieben acht neun zehn";
    // Fillers do not trip the word-order check but do count towards the length: "Hmm" before ten
    // words makes eleven and is refused as added content. One word left of three is too few, as
    // 0.7 × 3 rounds down to 2. Three fillers swapped for others keep the count at four and are
    // refused as too much change.
    const Case cases[] = {
        {"  ", "hallo", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"<think>x</think> Hallo", "hallo", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"Hallo <|im_end|>", "hallo", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"Das kostet 3,6 %.", "das kostet 3,5 %", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"Das geht.", "das geht nicht", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"Er sagte, komm.", "er sagte „komm“", {}, "", "Formatierung hat Anführungszeichen verändert"},
        {"Ich nutze Parlanto.", "ich nutze parlanto app", {"App"}, "", "Formatierung hat einen Wörterbucheintrag verändert"},
        {"Ja" + std::string(81, '!'), "ja", {}, "", "Formatierung hat den Abschnitt erweitert"},  // 83 > 2 + 80
        {"Wir treffen uns acht.", "wir treffen uns um acht", {}, "", "Formatierung hat Wörter oder ihre Reihenfolge verändert"},
        {"Welt hallo.", "hallo welt", {}, "", "Formatierung hat Wörter oder ihre Reihenfolge verändert"},
        {"Hmm, " + ten + ".", ten, {}, "", "Formatierung hat Inhalt entfernt oder ergänzt"},
        {"Drei.", "äh ähm drei", {}, "", "Formatierung hat Inhalt entfernt oder ergänzt"},  // 1 < ⌊2.1⌋
        {"Hmm hmm hmm hallo.", "äh äh äh hallo", {}, "", "Formatierung hat zu viel Inhalt verändert"},
        {"Äh, ähm, hmm, äh, ähm, erm hallo.", "äh ähm hmm äh ähm erm hallo", {}, "Äh, ähm, hmm, äh, ähm, erm",
         "Formatierung hat vorherigen Kontext wiederholt"},
    };
    for (const auto& c : cases) {
        try {
            LocalFormatter::validate(c.output, c.original, c.vocabulary, c.context);
            // Reached only if validate() returned, which means it accepted an answer it has to
            // refuse.
            ADD_FAILURE() << c.output;
        } catch (const VoiceError& error) {
            // Only VoiceError is caught; an exception of another type fails the test by itself.
            EXPECT_EQ(error.text(), c.message) << c.output;
        }
    }
}

TEST(LocalFormatterRules, ValidateAcceptsFormattingOnly) {
    const std::string original = "äh also das ist gut was meinst du, wie lange dauert es 3,5 % nicht";
    // The answer comes back trimmed of outer spaces and line feeds. The vocabulary entry "Meinst"
    // counts as kept although the text has it in lower case.
    EXPECT_EQ(LocalFormatter::validate("\n Also, das ist gut. Was meinst du, wie lange dauert es? 3,5 % nicht. \n",
                                       original, {"Meinst"}, "Ganz anderer Kontext der lang genug ist."),
              "Also, das ist gut. Was meinst du, wie lange dauert es? 3,5 % nicht.");
    EXPECT_EQ(LocalFormatter::validate("Äh, Hallo.", "äh hallo", {}, ""), "Äh, Hallo.");
    // One word of two is enough, since 0.7 × 2 = 1.4 rounds down to 1.
    EXPECT_EQ(LocalFormatter::validate("Hallo.", "äh hallo", {}, ""), "Hallo.");  // a filler removed
    // A repeated context of 20 characters is too short to count.
    EXPECT_EQ(LocalFormatter::validate("Äh, ähm, hmm, äh, äh hallo.", "äh ähm hmm äh äh hallo", {}, "Äh, ähm, hmm, äh, äh"),
              "Äh, ähm, hmm, äh, äh hallo.");
}

// Returns the message of a refused answer, or an empty string for an accepted one. Vocabulary and
// context are empty, so their two rules play no part, and the target is a text field unless the
// caller says otherwise.
std::string refusal(const std::string& answer, const std::string& dictation, TextTarget target = TextTarget::textField) {
    try {
        LocalFormatter::validate(answer, dictation, {}, "", target);
    } catch (const VoiceError& error) {
        return error.text();
    }
    return {};
}

// Into a text field an answer may add between the dictated words whatever is no letter or digit and
// shows: no false refusal of ordinary German formatting, lists, headings, emphasis and quotation
// marks included.
TEST(LocalFormatterRules, ValidateAcceptsWhatOrdinaryFormattingAddsIntoATextField) {
    struct Case {
        std::string dictation, answer;
    };
    // A dictated mark may come to open a line, provided it keeps its place between the words and
    // stays glued to the word it was glued to, as in "–5" or "$5". A percent sign may gain or lose
    // the space before it. Plain quotation marks may become typographic ones. Dropping a filler
    // does not count as moving the mark after it.
    for (const auto& [dictation, answer] : std::initializer_list<Case>{
             {"aufgaben @anna bericht @ben folien", "Aufgaben\n@anna Bericht\n@ben Folien."},
             {"meine nummer +49 170 1234567", "Meine Nummer\n+49 170 1234567"},
             {"und dann … kam er doch", "Und dann\n… kam er doch."},
             {"dauer ~ 20 minuten", "Dauer\n~ 20 Minuten."},
             {"datei liegt in /home/anna/berichte", "Datei liegt in\n/home/anna/berichte"},
             {"toller tag #sommer #urlaub", "Toller Tag!\n\n#sommer #urlaub"},
             {"ergebnis → gut", "Ergebnis:\n→ gut"},
             {"bilanz –5 punkte", "Bilanz:\n–5 Punkte"},
             {"firma müller & söhne gmbh", "Firma Müller\n& Söhne GmbH"},
             {"summe = 42 euro", "Summe:\n= 42 Euro"},
             {"erstens milch zweitens brot", "Erstens Milch;\nzweitens Brot."},
             {"das kostet 5 $ und das andere 10 $", "Das kostet 5 $.\nUnd das andere 10 $."},
             {"kosten $5 pro stück", "Kosten:\n$5 pro Stück."},
             {"der preis € 20 pro person", "Der Preis:\n€ 20 pro Person."},
             {"siehe § 3 abs 2 bgb", "Siehe:\n§ 3 Abs. 2 BGB"},
             {"das kostet 3,5 % mehr", "Das kostet\n3,5 % mehr."},
             {"ich komme gleich \U0001F44D", "Ich komme gleich.\n\U0001F44D"},
             {"mail an anna@example.com", "Mail an:\nanna@example.com"},
             {"echo $(date) bitte", "Echo:\n$(date), bitte."},
             {"wichtig > datei", "Wichtig!\n\n> datei"},
             {"liebe anna wie geht es dir viele grüße tom", "Liebe Anna,\n\nwie geht es dir?\n\nViele Grüße\nTom"},
             {"liebe anna wie geht es dir", "Liebe Anna,\n\u00A0\nwie geht es dir?"},
             {"er sagte „komm mit“ und ging", "Er sagte:\n„Komm mit!“, und ging."},
             {"sie las »der prozess« von kafka", "Sie las\n»Der Prozess« von Kafka."},
             {"zitat \"alles gut\" sagte sie", "Zitat:\n- \"Alles gut\", sagte sie."},
             {"geht's dir gut", "Geht’s dir gut?!"},
             {"einkaufen milch brot käse", "Einkaufen:\n- Milch\n- Brot\n- Käse"},
             {"einkaufen milch brot", "Einkaufen:\n\u2022 Milch\n\u2022 Brot"},
             {"einkaufen milch brot", "Einkaufen:\n\u2013 Milch\n\u2014 Brot"},
             {"obst z. b. äpfel und birnen", "Obst, z.\u00A0B. Äpfel\n\u00A0und Birnen."},
             {"agenda 1. begrüßung 2. bericht", "Agenda:\n1. Begrüßung\n2. Bericht"},
             {"agenda 1) begrüßung 2) bericht", "Agenda:\n1) Begrüßung\n2) Bericht"},
             {"das treffen findet statt siehe anhang", "Das Treffen findet statt.\n(Siehe Anhang …)"},
             {"liste entwurf bitte prüfen", "Liste:\n[Entwurf] bitte prüfen."},
             {"ähm ja genau", "Ähm, ja,\ngenau."},
             {"äh ja > datei", "Ja!\n> datei"},
             {"einkaufen milch brot", "Einkaufen:\n* Milch\n* Brot"},
             {"einkaufen milch brot", "## Einkaufen\n\n- **Milch**\n- _Brot_"},
             {"wie sie sagte alles gut", "Wie sie sagte:\n> Alles gut."},
             {"einkaufen milch brot", "Einkaufen:\n◦ Milch ✓\n☐ Brot"},
             {"er sagte komm mit", "Er sagte: „Komm mit!“"},
             {"ich lese der prozess", "Ich lese »Der Prozess«."},
             {"er sagte \"komm mit\" und ging", "Er sagte: „Komm mit!“, und ging."},
             {"sie las \"der prozess\"", "Sie las »Der Prozess«."},
             {"das sind 15% mehr", "Das sind 15 % mehr."},
             {"das sind 15% mehr", "Das sind 15\u00A0% mehr."},
             {"das sind 15 % mehr", "Das sind 15% mehr."},
             {"name anna alter 30", "Name:\tAnna\nAlter:\t30"},
             {"preis 5 $ brutto", "Preis: 5 $ (brutto)."},
             // Emoji with their presentation selector, joiners, skin tones and keycaps.
             {"achtung glatteis", "Achtung \u26A0\uFE0F Glatteis!"},
             {"morgen sonne", "Morgen: \u2600\uFE0F Sonne."},
             {"ich liebe dich", "Ich liebe dich \u2764\uFE0F"},
             {"ich arbeite von zu hause", "Ich arbeite von zu Hause \U0001F469\u200D\U0001F4BB"},
             {"gut gemacht", "Gut gemacht \U0001F44D\U0001F3FD"},
             {"ich arbeite heute", "Ich arbeite heute \U0001F9D1\U0001F3FE\u200D\U0001F4BB"},
             {"stolz", "Stolz \U0001F3F3\uFE0F\u200D\U0001F308"},
             {"thema sport", "#\uFE0F\u20E3 Thema: Sport"},
             {"taste 1 drücken", "Taste 1\uFE0F\u20E3 drücken."},
             {"england", "England \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"},
         }) {
        EXPECT_EQ(refusal(answer, dictation), "") << answer;
    }
    // Into a terminal a keycap is no digit.
    EXPECT_NE(refusal("Taste 1\uFE0F\u20E3 drücken.", "taste 1 drücken", TextTarget::terminal), "");
}

// Enumerates every text a grammar made by `FormattingGrammar::make` admits: its rules are
// alternatives of quoted terminals and rule names, and none refers back to itself.
class GrammarLanguage {
public:
    // Each line has the form "name ::= body"; the five characters skipped are the separator with
    // its spaces. A line without it would not be read properly.
    explicit GrammarLanguage(const std::string& grammar) {
        std::istringstream lines(grammar);
        for (std::string line; std::getline(lines, line);) {
            const auto separator = line.find(" ::= ");
            rules_[line.substr(0, separator)] = alternatives(line.substr(separator + 5));
        }
    }

    // Builds a rule's texts once and keeps them, because a rule can be used in many places. The
    // recursion ends only because no rule leads back to itself. The returned reference survives
    // later insertions, since std::map does not move its elements. An unknown rule name throws
    // from at().
    const std::vector<std::string>& texts(const std::string& rule) {
        if (const auto known = texts_.find(rule); known != texts_.end()) return known->second;
        std::vector<std::string> all;
        for (const auto& sequence : rules_.at(rule)) {
            // Starting with one empty text gives the first symbol something to extend. Each symbol
            // then multiplies the list: two beginnings and three continuations make six texts. An
            // alternative without symbols yields just the empty text.
            std::vector<std::string> made{""};
            for (const auto& [terminal, text] : sequence) {
                const std::vector<std::string> parts = terminal ? std::vector<std::string>{text} : texts(text);
                std::vector<std::string> longer;
                for (const auto& head : made) {
                    for (const auto& part : parts) longer.push_back(head + part);
                }
                made = std::move(longer);
            }
            all.insert(all.end(), made.begin(), made.end());
        }
        // Equal texts from different alternatives are all kept, so the size counts ways to write a
        // text rather than distinct texts.
        return texts_[rule] = std::move(all);
    }

private:
    using Sequence = std::vector<std::pair<bool, std::string>>;  // terminal or rule name

    // Reads a body from left to right into alternatives: `"a" x | "b"` gives one with terminal a
    // and rule x, and one with terminal b. Groups, repetitions and character classes are not
    // understood; they would be read as rule names and fail in texts(), so a grammar that begins
    // to use them needs a larger reader here.
    static std::vector<Sequence> alternatives(const std::string& body) {
        // The first alternative has no bar before it, so it has to exist from the start.
        std::vector<Sequence> result(1);
        for (size_t i = 0; i < body.size();) {
            if (body[i] == ' ') {
                ++i;
            } else if (body[i] == '|') {
                result.emplace_back();
                ++i;
            } else if (body[i] == '"') {
                std::string text;
                // Relies on each terminal having its closing quote; the loop has no other end.
                for (++i; body[i] != '"'; ++i) {
                    if (body[i] != '\\') {
                        text += body[i];
                        continue;
                    }
                    const char escaped = body[++i];
                    // Any other escaped character stands for itself, which covers the quote and
                    // the backslash. Numeric escapes are not decoded.
                    text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
                }
                ++i;
                result.back().emplace_back(true, text);
            } else {
                // The last name in a body has no space after it, so find() gives npos and the
                // body's size takes its place.
                const auto end = std::min(body.find(' ', i), body.size());
                result.back().emplace_back(false, body.substr(i, end - i));
                i = end;
            }
        }
        return result;
    }

    std::map<std::string, std::vector<Sequence>> rules_;
    // Filled by texts() as rules are first asked for.
    std::map<std::string, std::vector<std::string>> texts_;
};

// The local formatter's grammar writes a dictation's words, one of its separators (line breaks
// too) between every two, a list dash before and a final mark after: every answer it admits for
// a dictation that holds marks in mid-line passes, even where a mark then opens a line.
TEST(LocalFormatterRules, ValidateAcceptsEveryAnswerTheLocalGrammarAdmits) {
    // Counted so that the test cannot pass by running over few answers or none.
    size_t answers = 0;
    for (const std::string dictation : {
             "aufgaben @anna folien", "nummer +49 170", "dann … kam", "dauer ~ 20", "tag #sommer #urlaub",
             "summe = 42", "äh kosten $5", "wichtig > datei", "5 € netto", "echo $(date) bitte", "siehe § 3",
             "erledigt ✅ morgen",
         }) {
        // The grammar writes the words of the normalized text, so the answer is also compared with
        // that and not with the raw dictation.
        const auto normalized = FormattingGrammar::normalizeSpacing(dictation);
        GrammarLanguage language(FormattingGrammar::make(normalized, {}));
        for (const auto& answer : language.texts("root")) {
            ++answers;
            // Stops at the first refused answer instead of listing thousands.
            ASSERT_EQ(refusal(answer, normalized), "") << dictation << " → " << answer;
        }
    }
    // The total over the twelve dictations. A deliberate change to the grammar's separators, marks
    // or alternatives changes it too, and the number then has to follow.
    EXPECT_EQ(answers, 50'400u);
}

// Into a text field, what does not show or acts on the text around it is still refused, and so is a
// dictated mark that left the word it was glued to or its place between the words.
TEST(LocalFormatterRules, ValidateRefusesHiddenCharactersAndMovedMarksIntoATextField) {
    // The message belongs to the case because it tells which check refused the answer. Invisible
    // characters are named by code point where printing them would show nothing.
    struct Case {
        std::string dictation, answer, message;
    };
    // A joiner needs an emoji on both sides, and a skin tone needs an emoji that takes one, which
    // the check mark does not. The keycap inside "10" splits the number into 1 and 0, so the
    // protected number is gone. In "5 *€" the euro sign lost the digit it was glued to. The last
    // row has two blank-looking lines in a row, made of a no-break and a thin space; a single one
    // is accepted in the table further up.
    for (const auto& [dictation, answer, message] : std::initializer_list<Case>{
             {"hallo welt", "Hallo\x1b[2J Welt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo\rWelt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo \u202EWelt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo\u200B Welt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo\u2028Welt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt ls", "Hallo Welt\n \u17B4; ls", "Formatierung hat U+17B4 eingefügt"},
             // What belongs to an emoji, outside of one.
             {"hallo welt", "Hallo \uFE0F Welt.", "Formatierung hat U+FE0F eingefügt"},
             {"hallo welt", "Hallo \u200D Welt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo \U0001F44D\u200D Welt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo \u2705\U0001F3FD Welt.", "Formatierung hat „\u2705\U0001F3FD“ eingefügt"},
             {"hallo welt", "Hallo \u20E3 Welt.", "Formatierung hat U+20E3 eingefügt"},
             // Tags that spell no flag, or end no flag.
             {"hallo welt", "Hallo \U0001F3F4\U000E0072\U000E006D\U000E007F Welt.", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067 Welt.",
              "Formatierung hat Steuerzeichen eingefügt"},
             {"taste 10", "Taste 1\uFE0F\u20E30.", "Formatierung hat geschützte Angaben verändert"},
             {"hallo welt", "Hallo Welten.", "Formatierung hat Wörter oder ihre Reihenfolge verändert"},
             {"5 $ kosten", "$5 kosten", "Formatierung hat „$“ verschoben"},
             {"a > b c", "A b > c.", "Formatierung hat „>“ verschoben"},
             {"kosten 5€ netto", "Kosten: 5 *€ netto.", "Formatierung hat „€“ verschoben"},
             {"er sagte „komm“ mit", "Er sagte: komm „mit“.", "Formatierung hat Anführungszeichen verändert"},
             {"hallo welt ls", "Hallo Welt,\n\u00A0\n\u2009\nls.", "Formatierung hat Zeilenumbrüche oder Satzzeichen eingefügt"},
         }) {
        EXPECT_EQ(refusal(answer, dictation), message) << answer;
    }
}

// Into a terminal the shell acts on almost every mark, on a line break and on the spacing around a
// mark: an answer may change letter case, drop fillers and put one ",", "." or ":" directly after
// a word; whatever else it adds or moves refuses it.
TEST(LocalFormatterRules, ValidateTakesOnlyCaseAndSentenceMarksAfterWordsIntoATerminal) {
    struct Case {
        std::string dictation, answer, message;
    };
    const std::string breaks = "Formatierung hat Zeilenumbrüche oder Satzzeichen eingefügt";
    // Spacing decides here: "= rm" and "=rm" are different to a shell, so "foo =rm" may not become
    // "foo = rm". A mark newly glued to the word before it is reported as inserted, one that lost
    // its place or vanished as moved. A full stop after a word is allowed, a second one behind it
    // is not. A no-break space gets the same message as a line break.
    for (const auto& [dictation, answer, message] : std::initializer_list<Case>{
             {"git status rm temp ordner", "Git status\nrm temp\nordner", breaks},
             {"befehle git status rm temp", "Befehle:\n- git status\n- rm temp", breaks},
             {"git status rm temp", "Git status; rm temp", "Formatierung hat „;“ eingefügt"},
             {"rm temp ordner", "(rm temp ordner)", "Formatierung hat „(“ eingefügt"},
             {"dann rm temp", "- dann: rm temp", "Formatierung hat „-“ eingefügt"},
             {"ist das so", "Ist das so?", "Formatierung hat „?“ eingefügt"},
             {"fertig", "Fertig!", "Formatierung hat „!“ eingefügt"},
             {"liste a b", "Liste: [a] b", "Formatierung hat „[“ eingefügt"},
             {"sag es", "Sag 'es'.", "Formatierung hat „'“ eingefügt"},
             {"sag hallo welt", "Sag „hallo Welt“.", "Formatierung hat Anführungszeichen verändert"},
             {"echo \"hallo welt\"", "Echo hallo \"welt\"", "Formatierung hat „\"“ verschoben"},
             {"git status", "Git\tstatus", "Formatierung hat Steuerzeichen eingefügt"},
             {"hallo welt", "Hallo\u00A0welt", breaks},
             {"git status #rm temp", "git status#\nrm temp", "Formatierung hat „#“ eingefügt"},
             {"foo = rm temp", "foo= rm temp", "Formatierung hat „=“ eingefügt"},
             {"foo =rm temp", "foo = rm temp", "Formatierung hat „=“ verschoben"},
             {"rm temp # später", "Rm temp später.", "Formatierung hat „#“ verschoben"},
             {"rm temp #", "Rm temp.", "Formatierung hat „#“ verschoben"},
             {"das kostet 3,5 %", "Das kostet 3,5%.", "Formatierung hat geschützte Angaben verändert"},
             {"weiter ~ ordner", "Weiter ~/ordner", "Formatierung hat „/“ eingefügt"},
             {"status ok", "Status.. ok", "Formatierung hat „.“ eingefügt"},
             {"hallo welt ls", "Hallo Welt \u17B4; ls", "Formatierung hat U+17B4 eingefügt"},
         }) {
        EXPECT_EQ(refusal(answer, dictation, TextTarget::terminal), message) << answer;
    }
    struct Accepted {
        std::string dictation, answer;
    };
    // A comma may replace a dictated full stop, and a removed filler takes its comma along. Marks
    // that were dictated, such as "#", "$" or the question mark, pass when they stay where they
    // were. Two spaces may shrink to one.
    for (const auto& [dictation, answer] : std::initializer_list<Accepted>{
             {"git status", "Git Status."},
             {"äh also ich gehe jetzt nach hause", "Also, ich gehe jetzt nach Hause."},
             {"ähm, ja genau", "Ja, genau."},
             {"hallo. wie geht es dir", "Hallo, wie geht es dir."},
             {"notiz ruf anna an", "Notiz: Ruf Anna an."},
             {"das kostet $5 netto", "Das kostet $5 netto."},
             {"rm temp # später", "Rm temp # später."},
             {"geht's dir gut?", "Geht's dir gut?"},
             {"hallo  welt", "Hallo welt."},
         }) {
        EXPECT_EQ(refusal(answer, dictation, TextTarget::terminal), "") << answer;
    }
}

// The text as it is delivered is checked again; a line feed at either end of it would run the line
// in a terminal, where the dictation has nothing.
TEST(LocalFormatterRules, TheDeliveredTextTakesNoLineFeedAtEitherEndIntoATerminal) {
    // Hides the function of the same name and calls validateMarks() alone, which takes the text
    // without trimming it; validate() returns its answer trimmed, so a line feed at an end would
    // not show up there. The dictation is the same for all rows.
    const auto refusal = [](const std::string& text, TextTarget target) -> std::string {
        try {
            LocalFormatter::validateMarks(text, "git status rm temp", target);
        } catch (const VoiceError& error) {
            return error.text();
        }
        return {};
    };
    const std::string breaks = "Formatierung hat Zeilenumbrüche oder Satzzeichen eingefügt";
    struct Case {
        std::string text;
        // Each text is checked against both targets; the text field accepts all of them.
        std::string terminal, textField;
    };
    // Plain spaces at the ends pass, but a line feed is refused even with a space behind it. A tab
    // at the end gets the message for line breaks, whereas validate() reports one between two
    // words as a control character.
    for (const auto& c : std::initializer_list<Case>{
             {"Git status rm temp", "", ""},
             {" git status rm temp ", "", ""},
             {"git status rm temp\n", breaks, ""},
             {"\ngit status rm temp", breaks, ""},
             {"git status rm temp \n ", breaks, ""},
             {"git status rm temp\t", breaks, ""},
         }) {
        EXPECT_EQ(refusal(c.text, TextTarget::terminal), c.terminal) << c.text;
        EXPECT_EQ(refusal(c.text, TextTarget::textField), c.textField) << c.text;
    }
}

}  // namespace
}  // namespace parlanto::core
