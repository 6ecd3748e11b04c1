#include <gtest/gtest.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"

namespace parlanto::core {
namespace {

using Strings = std::vector<std::string>;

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
    for (int i = 0; i < 24; ++i) words += " wort";
    EXPECT_FALSE(LocalFormatter::needsModel(words + ".", TextStyle::cleaned));   // 25 words
    EXPECT_TRUE(LocalFormatter::needsModel(words + " wort.", TextStyle::cleaned));  // 26 words
}

TEST(LocalFormatterRules, LastTwoSentences) {
    const std::pair<std::string, std::string> cases[] = {
        {"Eins. Zwei! Drei?", " Zwei.  Drei"},
        {"Nur einer", "Nur einer"},
        {"", ""},
        {". ! \n \t?", ""},
        {"A\nB\n\nC.", "B. C"},
    };
    for (const auto& [text, tail] : cases) EXPECT_EQ(LocalFormatter::lastTwoSentences(text), tail) << text;

    std::string longSentence;
    for (int i = 0; i < 700; ++i) longSentence += "ä ";
    const auto tail = LocalFormatter::lastTwoSentences("Vorne. " + longSentence);
    EXPECT_EQ(tail, longSentence.substr(longSentence.size() - 1200 - 600));  // 1,200 characters, "ä" two bytes
}

TEST(LocalFormatterRules, ProtectedLiterals) {
    EXPECT_EQ(LocalFormatter::protectedLiterals(
                  "Nicht 3,5 % von https://Example.com/x. oder www.test.de, Mail an A.B@Firma.de; kein Problem!"),
              (Strings{"3,5 %", "a.b@firma.de", "https://example.com/x", "kein", "nicht", "www.test.de"}));
    EXPECT_EQ(LocalFormatter::protectedLiterals("I don't know, 12:30 or 1.000.000"),
              (Strings{"1.000.000", "12:30", "don't"}));
    EXPECT_EQ(LocalFormatter::protectedLiterals("Keine Zahlen hier"), Strings{"keine"});
    EXPECT_NE(LocalFormatter::protectedLiterals("3,5 %"), LocalFormatter::protectedLiterals("3,5%"));
}

TEST(LocalFormatterRules, ValidateRejectsEveryKindOfChange) {
    struct Case {
        std::string output;
        std::string original;
        Strings vocabulary;
        std::string context;
        const char* message;
    };
    const std::string ten = "eins zwei drei vier fünf sechs sieben acht neun zehn";
    const Case cases[] = {
        {"  ", "hallo", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"<think>x</think> Hallo", "hallo", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"Hallo <|im_end|>", "hallo", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"Das kostet 3,5%.", "das kostet 3,5 %", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"Das geht.", "das geht nicht", {}, "", "Formatierung hat geschützte Angaben verändert"},
        {"„Hallo.“", "hallo", {}, "", "Formatierung hat Anführungszeichen verändert"},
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
            ADD_FAILURE() << c.output;
        } catch (const VoiceError& error) {
            EXPECT_EQ(error.text(), c.message) << c.output;
        }
    }
}

TEST(LocalFormatterRules, ValidateAcceptsFormattingOnly) {
    const std::string original = "äh also das ist gut was meinst du, wie lange dauert es 3,5 % nicht";
    EXPECT_EQ(LocalFormatter::validate("\n Also, das ist gut. Was meinst du, wie lange dauert es? 3,5 % nicht. \n",
                                       original, {"Meinst"}, "Ganz anderer Kontext der lang genug ist."),
              "Also, das ist gut. Was meinst du, wie lange dauert es? 3,5 % nicht.");
    EXPECT_EQ(LocalFormatter::validate("Äh, Hallo.", "äh hallo", {}, ""), "Äh, Hallo.");
    EXPECT_EQ(LocalFormatter::validate("Hallo.", "äh hallo", {}, ""), "Hallo.");  // a filler removed
    // A repeated context of 20 characters is too short to count.
    EXPECT_EQ(LocalFormatter::validate("Äh, ähm, hmm, äh, äh hallo.", "äh ähm hmm äh äh hallo", {}, "Äh, ähm, hmm, äh, äh"),
              "Äh, ähm, hmm, äh, äh hallo.");
}

// A terminal runs every line it is given. Every line of an answer, the first too, opens as text
// after whatever does not show (spaces of any kind, format characters, marks, fillers), unless the
// dictation held a line opened the same way; nor may an answer pile up blank lines made of any kind
// of space.
TEST(LocalFormatterRules, ValidateRefusesLinesThatDoNotOpenAsText) {
    for (const std::string answer : {
             "Hallo Welt\n\u00A0; ls", "Hallo Welt\n\u2000&& ls", "Hallo Welt\n\u200A| ls", "Hallo Welt\n\u202F`ls`",
             "Hallo Welt\n\u2003 $(ls)", "Hallo Welt\n> ls", "Hallo Welt\n\u00A0>> ls", "Hallo Welt\n <(ls)",
             "Hallo Welt\n\u034F; ls", "Hallo Welt\n\uFE0F> ls", "Hallo Welt\n\u17B4; ls", "Hallo Welt\n\u3164; ls",
             "Hallo Welt\n\u20DD> ls", "Hallo Welt\n&> ls", "Hallo Welt\n2> ls", "Hallo Welt\n2>&1 ls", "> Hallo Welt ls",
             "\u034F; Hallo Welt ls", "Hallo Welt\n- ; ls", "Hallo Welt\n\u2022 > ls", "Hallo Welt\n- - ls",
             "Hallo Welt\n. ls", "Hallo Welt\n! ls", "Hallo Welt\n-ls", "Hallo Welt\n$ ls",
             "Hallo Welt,\n\u00A0\n\u2009\nls.", "Hallo Welt,\n\u202F\n\u2007 \nls.",
         }) {
        try {
            // The dictation held the numbers, which are protected literals.
            std::string original = "hallo welt";
            for (const char c : answer) {
                if (c >= '0' && c <= '9') original += std::string(" ") + c;
            }
            LocalFormatter::validate(answer, original + " ls", {}, "");
            ADD_FAILURE() << answer;
        } catch (const VoiceError& error) {
            EXPECT_EQ(error.text(), "Formatierung hat Zeilenumbrüche oder Satzzeichen eingefügt") << answer;
        }
    }
    // A line the dictation opened that way may stay so, also behind other spaces; another opening may not.
    EXPECT_EQ(LocalFormatter::validate("Hallo\n\u00A0; Welt.", "hallo\n; welt", {}, ""), "Hallo\n\u00A0; Welt.");
    EXPECT_EQ(LocalFormatter::validate("> Hallo Welt.", "> hallo welt", {}, ""), "> Hallo Welt.");
    EXPECT_ANY_THROW(LocalFormatter::validate("Hallo\n; Welt\n> los.", "hallo\n; welt los", {}, ""));
}

// What a German answer holds (semicolons, amounts, paragraphs, quotation marks, brackets, dash,
// bullet and numbered lists, no-break spaces, emoji) passes: no false refusal.
TEST(LocalFormatterRules, ValidateAcceptsOrdinaryGermanLines) {
    struct Case {
        std::string original, answer;
    };
    for (const auto& [original, answer] : std::initializer_list<Case>{
             {"erstens milch zweitens brot", "Erstens Milch;\nzweitens Brot."},
             {"hallo; welt", "Hallo; Welt."},
             {"das kostet 5 $ und das andere 10 $", "Das kostet 5 $.\nUnd das andere 10 $."},
             {"kosten $5 pro stück", "Kosten:\n$5 pro Stück."},
             {"liebe anna wie geht es dir viele grüße tom", "Liebe Anna,\n\nwie geht es dir?\n\nViele Grüße\nTom"},
             {"liebe anna wie geht es dir", "Liebe Anna,\n\u00A0\nwie geht es dir?"},
             {"er sagte „komm mit“ und ging", "Er sagte:\n„Komm mit“, und ging."},
             {"sie las »der prozess« von kafka", "Sie las\n»Der Prozess« von Kafka."},
             {"einkaufen milch brot käse", "Einkaufen:\n- Milch\n- Brot\n- Käse"},
             {"einkaufen milch brot", "Einkaufen:\n\u2022 Milch\n\u2022 Brot"},
             {"obst z. b. äpfel und birnen", "Obst, z.\u00A0B. Äpfel\n\u00A0und Birnen."},
             {"hallo welt", "Hallo Welt."},
             {"hallo welt", "Hallo,\nWelt."},
             {"hallo welt", "Hallo,\n\nWelt."},
             {"hallo welt wie geht es", "Hallo Welt, wie geht es?"},
             {"hallo; welt", "Hallo;\nWelt."},
             {"er sagte \"hallo welt\"", "Er sagte:\n\"Hallo Welt.\""},
             {"der preis 20 € pro person", "Der Preis:\n20 € pro Person."},
             {"der preis € 20 pro person", "Der Preis:\n€ 20 pro Person."},
             {"das kostet 3,5 % mehr", "Das kostet\n3,5 % mehr."},
             {"termine 10:30 uhr und 14 uhr", "Termine:\n10:30 Uhr und\n14 Uhr."},
             {"agenda 1. begrüßung 2. bericht", "Agenda:\n1. Begrüßung\n2. Bericht"},
             {"agenda 1) begrüßung 2) bericht", "Agenda:\n1) Begrüßung\n2) Bericht"},
             {"einkaufen milch brot", "Einkaufen:\n\u2013 Milch\n\u2013 Brot"},
             {"einkaufen 2 liter milch", "Einkaufen:\n- 2 Liter Milch"},
             {"zitat „alles gut“ sagte sie", "Zitat:\n„Alles gut“, sagte sie."},
             {"zitat \"alles gut\" sagte sie", "Zitat:\n- \"Alles gut\", sagte sie."},
             {"das treffen findet statt (siehe anhang)", "Das Treffen findet statt.\n(Siehe Anhang)"},
             {"liste [entwurf] bitte prüfen", "Liste:\n[Entwurf] bitte prüfen."},
             {"ich komme gleich \U0001F44D", "Ich komme gleich.\n\U0001F44D"},
             {"über nacht laufen", "Über Nacht\nlaufen."},
             {"siehe § 3 abs 2 bgb", "Siehe:\n§ 3 Abs. 2 BGB"},
             {"ähm ja genau", "Ähm, ja,\ngenau."},
         }) {
        try {
            LocalFormatter::validate(answer, original, {}, "");
        } catch (const VoiceError& error) {
            ADD_FAILURE() << answer << ": " << error.text();
        }
    }
}

}  // namespace
}  // namespace parlanto::core
