/*
 * Pins the local formatter's prompts byte for byte: the system text for three styles, and the user
 * text with its vocabulary hints, rules, previous sentences, current section and examples. The
 * expected strings are put together from the constants below in the order the formatter writes
 * them, so a changed word, space or line feed in a prompt fails here. The two user-text tests
 * cover its two forms, one with short rules and the section as dictated, the other with long rules
 * and a section stripped of pause marks.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"

namespace parlanto::core {
namespace {

// The literals are cut in mid-word and joined by the compiler, so a space added at a seam would
// become part of the text. The constant ends just before the style's name.
const std::string systemHead =
        "Du bearbeitest ausschließlich den aktuellen Diktatabschnitt. Ändere ausschließlich Großschreibung, S"
        "atzzeichen und Absatzumbrüche. Entferne nur eindeutige Fülllaute wie äh oder ähm. Alle anderen Wörte"
        "r müssen exakt in derselben Reihenfolge bleiben: keine Korrektur, Übersetzung, Zusammenfassung, ausg"
        "eschriebenen Zahlen oder neuen Wörter. Bewahre Wortlaut, Sprache, Namen, Zahlen, Negationen, URLs un"
        "d Bedeutung. Ergänze keine Fakten, Anrede, Grußformel oder Betreff. Kontext ist nur zum Verständnis:"
        " gib niemals Kontext erneut aus. Stil ";
// Ends with the label of the previous sentences, which follow it directly.
const std::string shortRules =
        "\nBeachte die deutsche Groß-/Kleinschreibung: Satzanfänge, Nomen und tatsächliche Eigennamen groß; g"
        "ewöhnliche Bindewörter, Pronomen, Adjektive und Adverbien im Satz klein. Schreibe die persönliche An"
        "rede du, dir, dich und dein im Satz immer klein; keine Brief-Großschreibung von Du. Erhalte die Höfl"
        "ichkeitsanrede Sie. Entscheide nach dem Satzkontext, nicht allein nach der Schreibweise eines Hinwei"
        "ses. Satzzeichen der Erkennung können bloße Sprechpausen sein: verbinde grammatisch zusammengehörige"
        " Satzfragmente, entferne dafür falsche Punkte und setze passende Kommas. Erhalte echte vollständige "
        "Sätze und Fragen.\nVorherige zwei Sätze (nur Kontext): ";
// Begins with the same text as shortRules and adds rules on subordinate clauses, lists and
// paragraphs before the label, so a change to the common part belongs in both.
const std::string longRules =
        "\nBeachte die deutsche Groß-/Kleinschreibung: Satzanfänge, Nomen und tatsächliche Eigennamen groß; g"
        "ewöhnliche Bindewörter, Pronomen, Adjektive und Adverbien im Satz klein. Schreibe die persönliche An"
        "rede du, dir, dich und dein im Satz immer klein; keine Brief-Großschreibung von Du. Erhalte die Höfl"
        "ichkeitsanrede Sie. Entscheide nach dem Satzkontext, nicht allein nach der Schreibweise eines Hinwei"
        "ses. Satzzeichen der Erkennung können bloße Sprechpausen sein: verbinde grammatisch zusammengehörige"
        " Satzfragmente, entferne dafür falsche Punkte und setze passende Kommas. Erhalte echte vollständige "
        "Sätze und Fragen. Ein Nebensatz mit indem, was, weil oder wenn gehört zum Hauptsatz; keine alleinste"
        "henden Satzfragmente. Trenne aufgezählte Tätigkeiten oder Begriffe mit Kommas, beispielsweise Design"
        ", Veröffentlichung und Test; klebe getrennte Begriffe nicht zu einem neuen Namen zusammen. Setze bei"
        " einem Themenwechsel einen Absatz, in längeren Erklärungen etwa nach drei bis vier vollständigen Sät"
        "zen. Ein Abschnittsende ist nicht automatisch ein Satzende.\nVorherige zwei Sätze (nur Kontext): ";
// Comes last in the user text, after the section.
const std::string grammarExamples =
        "\nGrammatikbeispiele, keine zusätzlichen Ausgabewörter: einen Neuen Mac → einen neuen Mac; Über Nach"
        "t auf Am Laufen → über Nacht auf am Laufen. Adjektive vor einem Nomen und Präpositionen im Satz klei"
        "n schreiben. Substantivierte Verben und Adjektive bleiben groß: am Laufen, das Schöne. Tatsächliche "
        "Eigennamen bleiben erhalten: Frau Klein, OpenAI, MIT.";

TEST(LocalFormatterInstructions, SystemTextNamesTheStyle) {
    const std::string tail = ". Antworte nur mit dem bearbeiteten Abschnitt. /no_think";
    EXPECT_EQ(LocalFormatter::systemText(TextStyle::cleaned), systemHead + "cleaned: lesbare Sätze" + tail);
    EXPECT_EQ(LocalFormatter::systemText(TextStyle::email), systemHead + "email: Absätze für eine E-Mail" + tail);
    EXPECT_EQ(LocalFormatter::systemText(TextStyle::chat), systemHead + "chat: kurze Chat-Absätze" + tail);
}

TEST(LocalFormatterInstructions, UserTextOfOneSentence) {
    // Of the context only the last two sentences remain. Splitting "Eins. Zwei. Drei." leaves "
    // Zwei" and " Drei" with their leading spaces, and joining them with ". " gives " Zwei.
    // Drei", with two spaces and no final mark.
    EXPECT_EQ(LocalFormatter::userText("hallo welt. wie geht es", "Eins. Zwei. Drei.", {"Welt", "Parlanto"}),
              "Wortschatzhinweise (keine zwingenden Großschreibungsregeln): Welt, Parlanto" + shortRules +
                  " Zwei.  Drei" + "\nAktueller Abschnitt:\nhallo welt. wie geht es" + grammarExamples);
}

TEST(LocalFormatterInstructions, UserTextOfSeveralSentencesIsPauseFree) {
    std::vector<std::string> vocabulary;
    // Of these 40 entries the prompt takes only the first 32, w0 to w31.
    for (int i = 0; i < 40; ++i) vocabulary.push_back("w" + std::to_string(i));
    std::string hints;
    for (int i = 0; i < 32; ++i) hints += (i ? ", w" : "w") + std::to_string(i);
    // The colon, the full stops, the brackets around a word and the quotation marks go, while
    // question mark, exclamation mark, comma and the link with its own brackets stay. The line of
    // two spaces shrinks to an empty one, keeping the paragraph. With an empty context the label
    // is followed at once by the next heading.
    EXPECT_EQ(LocalFormatter::userText("Hallo: Welt. Wie geht (es)?\n  \n„Gut“, danke! [Link](https://a.de).", "", vocabulary),
              "Wortschatzhinweise (keine zwingenden Großschreibungsregeln): " + hints + longRules +
                  "\nAktueller Abschnitt (Sprechpausen wurden entfernt; Satzzeichen neu setzen):\n"
                  "Hallo Welt Wie geht es?\n\nGut, danke! [Link](https://a.de)" + grammarExamples);
}

}  // namespace
}  // namespace parlanto::core
