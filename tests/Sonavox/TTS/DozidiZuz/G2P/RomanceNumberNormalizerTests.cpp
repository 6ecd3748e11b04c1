/*
 * Checks how numbers written in Spanish and French text become words. Whole sentences go through
 * normalize with a language, while bare integers go straight to spanish and french, so a failure
 * in the sentence table can be told apart from one in the wording of a value. The tables are the
 * specification: each row pins one spelling rule, and rows with equal text but different languages
 * show where the two diverge.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/RomanceNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sonavox {
namespace {

using RomanceNumberNormalizer::Language;

// A dot before exactly three digits groups thousands, so 1.500 is mil quinientos while 1.5 is un
// coma cinco. Zeros that lead a fraction are spoken one by one before the rest is read as a
// number: 1,000305 gives three cero and then trescientos cinco. A plain, no-break or narrow
// no-break space groups digits in French; a plain space in Spanish leaves two numbers.
TEST(RomanceNumberNormalizer, TextsByLanguage) {
    const struct {
        std::string text;
        Language language;
        std::string normalized;
    } table[] = {
        {"1.234,56", Language::spanish, "mil doscientos treinta y cuatro coma cincuenta y seis"},
        {"3,05", Language::spanish, "tres coma cero cinco"},
        {"2,00", Language::spanish, "dos coma cero cero"},
        {"1.5", Language::spanish, "un coma cinco"},
        {"1.500", Language::spanish, "mil quinientos"},
        {"3.141", Language::french, "trois mille cent quarante et un"},
        {"3.14", Language::french, "trois virgule quatorze"},
        {"12 345", Language::french, "douze mille trois cent quarante-cinq"},
        {"12\u00A0345", Language::french, "douze mille trois cent quarante-cinq"},
        {"12\u202F345", Language::french, "douze mille trois cent quarante-cinq"},
        {"12 345", Language::spanish, "doce trescientos cuarenta y cinco"},
        {"50%", Language::spanish, "cincuenta por ciento"},
        {"50 %", Language::spanish, "cincuenta %"},
        {"50 %", Language::french, "cinquante pour cent"},
        {"50\u202F%", Language::french, "cinquante pour cent"},
        {"1000000000000", Language::spanish, "1 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"1000000000000%", Language::french, "1 0 0 0 0 0 0 0 0 0 0 0 0 %"},
        {"１２", Language::spanish, "１ ２"},
        {"1,000305", Language::spanish, "un coma cero cero cero trescientos cinco"},
        {"abc123", Language::spanish, "abcciento veintitrés"},
        {"3,0099999999999999999999", Language::spanish, "tres coma cero cero"},
        {"3,99999999999999999999", Language::french, "trois virgule "},
        {"Tengo 3 gatos y 21 perros.", Language::spanish, "Tengo tres gatos y veintiún perros."},
        {"sin números", Language::french, "sin números"},
    };
    for (const auto& [text, language, normalized] : table) {
        // The language is printed because the text alone does not identify a row: "12 345" and "50
        // %" occur in both.
        EXPECT_EQ(RomanceNumberNormalizer::normalize(text, language), normalized)
            << text << (language == Language::spanish ? " (es)" : " (fr)");
    }
}

// One takes its short form before a noun (un, veintiún), a lone thousand has no un in front, and
// 1000000000 is mil millones. The last row is the largest value put into words; one more, and
// normalize reads the digits singly.
TEST(RomanceNumberNormalizer, SpanishDigitRuns) {
    const struct {
        std::int64_t value;
        std::string words;
    } table[] = {
        {0, "cero"}, {1, "un"}, {21, "veintiún"}, {31, "treinta y un"}, {100, "cien"}, {101, "ciento un"},
        {1000, "mil"}, {21000, "veintiún mil"}, {1000000, "un millón"}, {1001000, "un millón mil"},
        {2000000, "dos millones"}, {1000000000, "mil millones"},
        {999999999999, "novecientos noventa y nueve mil novecientos noventa y nueve millones novecientos noventa y "
                       "nueve mil novecientos noventa y nueve"},
    };
    for (const auto& [value, words] : table) EXPECT_EQ(RomanceNumberNormalizer::spanish(value), words) << value;
}

// The plural s falls away when another number follows: quatre-vingts but quatre-vingt-un, deux
// cents but deux cent un. It stays before mille, as in deux cents mille. The joining et appears in
// 21, 71 and 1001, but not in 81, 91 or 2001.
TEST(RomanceNumberNormalizer, FrenchDigitRuns) {
    const struct {
        std::int64_t value;
        std::string words;
    } table[] = {
        {0, "zéro"}, {21, "vingt et un"}, {70, "soixante-dix"}, {71, "soixante et onze"}, {77, "soixante-dix-sept"},
        {80, "quatre-vingts"}, {81, "quatre-vingt-un"}, {90, "quatre-vingt-dix"}, {91, "quatre-vingt-onze"},
        {200, "deux cents"}, {201, "deux cent un"}, {1001, "mille et un"}, {2001, "deux mille un"},
        {200000, "deux cents mille"}, {1000000, "un million"}, {1000000001, "un milliard un"},
        {999999999999, "neuf cent quatre-vingt-dix-neuf milliards neuf cent quatre-vingt-dix-neuf millions neuf cent "
                       "quatre-vingt-dix-neuf mille neuf cent quatre-vingt-dix-neuf"},
    };
    for (const auto& [value, words] : table) EXPECT_EQ(RomanceNumberNormalizer::french(value), words) << value;
}

}  // namespace
}  // namespace sonavox
