#include "ParlantoCore/SeamWords/SeamWords.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "tests/ParlantoCore/SeamWords/Hearings.hpp"

namespace parlanto::core {
namespace {

using hearings::Hearing;
using hearings::Spoken;
using hearings::heard;

TranscriptSegment segment(std::vector<TranscriptWord> words) {
    TranscriptSegment result;
    for (const auto& word : words) result.text += (result.text.empty() ? "" : " ") + word.text;
    result.words = std::move(words);
    return result;
}

constexpr SampleRange fromFourteenSeconds{224'000, 448'000};
// The audio a window cut by length decodes around that commit range.
constexpr SampleRange decodedFromFourteenSeconds{216'000, 456'000};

TEST(SeamWords, MatchedWordsInheritTheirDecision) {
    const std::vector<SeamWord> previous{{{"Haus", 13.70, 13.95}, true, 13.825}, {{"ist", 14.05, 14.20}, false, 14.125}};
    const auto selection = selectSeamWords(segment({{"Haus,", 13.72, 13.96}, {"ist", 14.06, 14.22}, {"rot", 14.30, 14.50}}),
                                           fromFourteenSeconds, decodedFromFourteenSeconds, true, previous);
    // The comma the earlier window did not hear goes onto the word it wrote.
    EXPECT_EQ(selection.closing, ",");
    EXPECT_EQ(selection.text, "ist rot");
    ASSERT_EQ(selection.window.size(), 3u);
    EXPECT_TRUE(selection.window[0].committed);
    EXPECT_DOUBLE_EQ(selection.window[1].ownershipTime, 14.125);
    EXPECT_EQ(selection.words.size(), 2u);
}

// A closing mark belongs to the word before it, whichever window heard it: the written text gets it
// once, glued to that word.
TEST(SeamWords, ClosingMarksAcrossTheSeamAreWrittenOnce) {
    const SeamWord straße{{"Straße", 13.50, 13.80}, true, 13.65};
    const SeamWord straßeWithComma{{"Straße,", 13.50, 13.84}, true, 13.67};
    const SeamWord größe{{"Größe", 13.60, 13.90}, true, 13.75};
    const SeamWord größeWithStop{{"Größe.", 13.60, 13.96}, true, 13.78};
    const SeamWord quoted{{"\"Straße", 13.40, 13.80}, true, 13.60};
    const SeamWord openedBefore{{"\"Hallo", 12.90, 13.30}, true, 13.10};
    struct Case {
        const char* name;
        std::vector<SeamWord> previous;
        std::vector<TranscriptWord> current;
        std::string written;
    };
    const std::vector<Case> cases{
        {"a full stop only the later window heard", {größe}, {{"Größe.", 13.62, 13.97}}, "Größe."},
        {"a full stop both heard", {größeWithStop}, {{"Größe.", 13.62, 13.97}}, "Größe."},
        {"a full stop only the earlier window heard", {größeWithStop}, {{"Größe", 13.62, 13.92}}, "Größe."},
        {"a lone comma after the comma written", {straßeWithComma}, {{",", 14.00, 14.10}, {"Größe.", 14.2, 14.6}},
         "Straße, Größe."},
        {"a lone comma the earlier window missed", {straße}, {{",", 13.82, 13.90}, {"Größe.", 14.2, 14.6}},
         "Straße, Größe."},
        {"a mark is not carried past a later written word",
         {straße, {{"und", 13.85, 13.95}, true, 13.90}}, {{"Straße,", 13.52, 13.84}, {"und", 13.86, 13.95}}, "Straße und"},
        {"a dash stands alone", {straße}, {{"–", 14.00, 14.10}, {"Größe", 14.2, 14.6}}, "Straße – Größe"},
        // A quotation mark glued to the word the window's audio starts in: a closing one where it
        // was heard after the earlier window's hearing of that word, the rest of the word, misheard
        // at the window's edge, where it was heard within it.
        {"a quotation mark within a word the earlier window heard whole", {straße},
         {{"\"", 13.50, 13.80, true}, {"Größe.", 14.2, 14.6}}, "Straße Größe."},
        {"a quotation mark after the earlier window's hearing of its word, a quotation open", {openedBefore, straße},
         {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "\"Hallo Straße\" Größe."},
        // It closes only a quotation that is open in what was written, however far after the word
        // it was heard: with none open it is the rest of the word, or the opening mark of the next
        // one, misheard at the window's edge.
        {"the same with no quotation open", {straße}, {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "Straße Größe."},
        {"the same after a quotation that was closed", {{{"\"Hallo\"", 12.9, 13.3}, true, 13.1}, straße},
         {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "\"Hallo\" Straße Größe."},
        {"a closing quotation mark that ends 0.03 s after the earlier window's hearing of its word", {quoted},
         {{"\"", 13.50, 13.83, true}, {"Größe.", 14.2, 14.6}}, "\"Straße\" Größe."},
        // A mark that can open a quotation, heard alone at the window's start where the earlier
        // window wrote a quoted word: standing apart within that word, it is the word's opening mark
        // heard again; glued to the end of a word and heard a frame after the earlier window's
        // hearing of it, it closes the word.
        {"an opening quotation mark heard apart within the word it opens", {quoted},
         {{"\"", 13.62, 13.70}, {"Größe.", 14.2, 14.6}}, "\"Straße Größe."},
        {"an opening guillemet heard apart within the word it opens", {{{"»Straße", 13.40, 13.80}, true, 13.60}},
         {{"»", 13.62, 13.70}, {"Größe.", 14.2, 14.6}}, "»Straße Größe."},
        {"a closing quotation mark glued on a frame after the earlier window's hearing of its word", {quoted},
         {{"\"", 13.72, 13.88, true}, {"Größe.", 14.2, 14.6}}, "\"Straße\" Größe."},
        // A closing mark ends where its word ends, as the earlier window heard it, or a frame off;
        // one that ends well within that hearing is the word's rest or opening mark.
        {"a closing quotation mark that ends where the earlier window's hearing of its word ends", {quoted},
         {{"\"", 13.50, 13.80, true}, {"Größe.", 14.2, 14.6}}, "\"Straße\" Größe."},
        {"the same, ending a hundredth of a second after it", {quoted},
         {{"\"", 13.50, 13.81, true}, {"Größe.", 14.2, 14.6}}, "\"Straße\" Größe."},
        {"the same, ending half a frame before it", {quoted},
         {{"\"", 13.50, 13.76, true}, {"Größe.", 14.2, 14.6}}, "\"Straße\" Größe."},
        {"a closing single quotation mark that ends where its word ends", {{{"'Straße", 13.40, 13.80}, true, 13.60}},
         {{"'", 13.50, 13.80, true}, {"Größe.", 14.2, 14.6}}, "'Straße' Größe."},
        {"a closing » after «, ending where its word ends", {{{"«Straße", 13.40, 13.80}, true, 13.60}},
         {{"»", 13.50, 13.80, true}, {"Größe.", 14.2, 14.6}}, "«Straße» Größe."},
        {"a quotation mark glued on well within the earlier window's hearing of a quoted word", {quoted},
         {{"\"", 13.50, 13.60, true}, {"Größe.", 14.2, 14.6}}, "\"Straße Größe."},
        // An apostrophe that shortens a word is no quotation mark: it opens and closes nothing.
        {"after a shortened 's", {{{"'s", 12.90, 13.10}, true, 13.0}, straße},
         {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "'s Straße Größe."},
        {"after a shortened ’s", {{{"’s", 12.90, 13.10}, true, 13.0}, straße},
         {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "’s Straße Größe."},
        {"after a shortened 'ne, a single mark glued on", {{{"'ne", 12.90, 13.10}, true, 13.0}, straße},
         {{"'", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "'ne Straße Größe."},
        {"after a shortened 's within a quotation", {openedBefore, {{"'s", 13.32, 13.45}, true, 13.38}, straße},
         {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "\"Hallo 's Straße\" Größe."},
        {"after hab' within a quotation", {openedBefore, {{"hab'", 13.32, 13.45}, true, 13.38}, straße},
         {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "\"Hallo hab' Straße\" Größe."},
        {"after Andreas’ within a quotation", {openedBefore, {{"Andreas’", 13.32, 13.45}, true, 13.38}, straße},
         {{"\"", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "\"Hallo Andreas’ Straße\" Größe."},
        // A single quotation mark before other letters opens, and one after letters closes what a
        // single mark opened.
        {"a single quotation open", {{{"'Hallo", 12.90, 13.30}, true, 13.10}, straße},
         {{"'", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "'Hallo Straße' Größe."},
        {"a single quotation open at a word that begins like a shortened one",
         {{{"'Sonne", 12.90, 13.30}, true, 13.10}, straße},
         {{"'", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "'Sonne Straße' Größe."},
        {"a single quotation closed by an apostrophe",
         {{{"'Hallo", 12.50, 12.80}, true, 12.65}, {{"Andreas'", 12.90, 13.30}, true, 13.10}, straße},
         {{"'", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "'Hallo Andreas' Straße Größe."},
        {"a single quotation closed by ’", {{{"‘Hallo’", 12.90, 13.30}, true, 13.10}, straße},
         {{"'", 13.50, 13.96, true}, {"Größe.", 14.2, 14.6}}, "‘Hallo’ Straße Größe."},
    };
    for (const auto& [name, previous, current, written] : cases) {
        SCOPED_TRACE(name);
        std::string text;
        for (const auto& word : previous) {
            if (word.committed) appendWindowText(text, word.word.text);
        }
        const auto selection = selectSeamWords(segment(current), fromFourteenSeconds, decodedFromFourteenSeconds, true, previous);
        appendSelection(text, selection);
        EXPECT_EQ(text, written);
        for (const auto& word : selection.window) EXPECT_TRUE(word.committed) << word.word.text;
    }
}

// A seeded sweep of the seam above: the earlier window wrote words that leave a quotation open, or
// none open (never opened, closed, or words shortened by an apostrophe), then its last word; the
// later window's audio starts within that word and hears a mark glued on. Where a quotation is open
// it is the closing mark, ending where its word ends, a frame or two off either way; where none is
// open, it is the word's rest misheard, ending as late; and within a quoted word's hearing it is that
// word's rest or opening mark.
TEST(SeamWords, AMarkGluedOnAtAWindowsStartClosesOnlyAnOpenQuotation) {
    struct Context {
        std::vector<std::string> words;
        // The mark that closes the quotation the words leave open: empty where none is open.
        std::string closing;
    };
    const std::vector<Context> contexts{
        {{"sagte"}, ""},
        {{"\"Hallo"}, "\""},
        {{"\"Hallo\","}, ""},
        {{"'Hallo"}, "'"},
        {{"'Hallo'"}, ""},
        {{"«Hallo"}, "»"},
        {{"‹Hallo"}, "›"},
        {{"»Hallo«"}, ""},
        {{"wie", "geht", "'s"}, ""},
        {{"geht", "’s"}, ""},
        {{"geht's"}, ""},
        {{"so", "'ne"}, ""},
        {{"gib", "'nem"}, ""},
        {{"sag's", "'em"}, ""},
        {{"hab'"}, ""},
        {{"Andreas'"}, ""},
        {{"'Hallo", "Andreas'"}, ""},
        {{"\"Ich", "hab'"}, "\""},
        {{"\"Andreas'"}, "\""},
        {{"\"wie", "geht", "'s"}, "\""},
        {{"'Sonne"}, "'"},
        {{"\"Hallo", "'s"}, "\""},
        {{}, ""},
    };
    const std::array<std::string, 4> strays{"\"", "'", "»", "›"};
    const std::array<std::string, 4> lastWords{"Straße", "Haus", "kommt", "\"Straße"};
    enum Kind { closing, stray, within };
    const std::array<const char*, 3> kinds{"closing marks of an open quotation", "marks with no quotation open",
                                           "marks within a quoted word's hearing"};
    std::array<std::size_t, 3> rows{};
    std::array<std::size_t, 3> wrong{};
    std::mt19937 random(214);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    for (int row = 0; row < 3'000; ++row) {
        const auto& context = contexts[random() % contexts.size()];
        const auto& last = lastWords[random() % lastWords.size()];
        std::vector<SeamWord> previous;
        std::string text;
        double start = 11.0;
        for (const auto& word : context.words) {
            previous.push_back({{word, start, start + 0.3}, true, start + 0.15});
            start += 0.4;
        }
        const double end = uniform(13.75, 13.95);
        previous.push_back({{last, uniform(12.9, 13.4), end}, true, 13.4});
        for (const auto& word : previous) appendWindowText(text, word.word.text);
        const std::string closes = last.starts_with('"') ? "\"" : context.closing;
        const Kind kind = closes.empty() ? stray : random() % 3 == 0 ? within : closing;
        const std::string mark = closes.empty() ? strays[random() % strays.size()] : closes;
        const double markEnd = kind == within ? uniform(13.58, end - 0.12) : end + uniform(-0.07, 0.2);
        const auto selection = selectSeamWords(segment({{mark, 13.5, markEnd, true}, {"Größe.", 14.2, 14.6}}),
                                               fromFourteenSeconds, decodedFromFourteenSeconds, true, previous);
        const auto said = text + (kind == closing ? mark : "") + " Größe.";
        appendSelection(text, selection);
        ++rows[kind];
        wrong[kind] += text != said;
    }
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        EXPECT_GT(rows[kind], 500u) << kinds[kind];
        EXPECT_EQ(wrong[kind], 0u) << kinds[kind] << ": " << wrong[kind] << " of " << rows[kind] << " written wrong";
    }
}

// The earlier window's text is "Wir treffen uns heute Abend"; its commit range ends at 14.0 s.
TEST(SeamWords, EveryWordAcrossTheSeamIsWrittenOnce) {
    const std::vector<SeamWord> previous{{{"heute", 12.90, 13.20}, true, 13.05}, {{"Abend", 13.30, 13.60}, true, 13.45}};
    struct Case {
        const char* name;
        std::vector<SeamWord> previous;
        std::vector<TranscriptWord> current;
        std::string written;
    };
    const std::vector<Case> cases{
        {"a word only the later window heard, centred before the commit start",
         previous, {{"Abend", 13.31, 13.61}, {"um", 13.80, 13.96}, {"sieben", 14.10, 14.40}}, "um sieben"},
        {"its closing mark the earlier window missed",
         {previous[1], {{"um", 13.80, 13.96}, true, 13.88}}, {{"um.", 13.82, 14.04}, {"Danach", 14.50, 14.80}},
         ". Danach"},
        {"audio before the commit start that the earlier window wrote as another word",
         previous, {{"Abende", 13.35, 13.70}, {"um", 14.10, 14.26}}, "um"},
        {"a word after a window that heard nothing", {}, {{"um", 13.80, 13.96}, {"sieben", 14.10, 14.40}}, "um sieben"},
    };
    for (const auto& [name, earlier, current, written] : cases) {
        SCOPED_TRACE(name);
        const auto selection =
            selectSeamWords(segment(current), fromFourteenSeconds, decodedFromFourteenSeconds, true, earlier);
        std::string text;
        appendSelection(text, selection);
        EXPECT_EQ(text, written);
        for (const auto& word : selection.window) EXPECT_TRUE(word.committed) << word.word.text;
    }
}

// Two windows as the pipeline cuts them, 14 s apart: the earlier one decodes up to 14.0 s (cut at
// a pause) or 14.5 s (cut by length), the later one to 20.0 s and ends the recording; it starts a
// second before the earlier one's cut words or its last second.
// Each case is a seam that lost or doubled a word, mark or symbol.
TEST(SeamWords, WindowsWriteWhatWasSpokenAcrossTheirSeam) {
    struct Case {
        const char* name;
        double earlierAudioEnd;
        std::vector<TranscriptWord> earlier;
        std::vector<TranscriptWord> later;
        std::string spoken;
    };
    const std::vector<Case> cases{
        {"a word of several pieces cut by the earlier window's end", 14.0,
         {{"die", 13.20, 13.40}, {"Arbeits", 13.50, 13.92}},
         {{"Arbeitsunfähigkeitsbescheinigung", 13.50, 14.60}, {"bis", 14.70, 14.90}, {"Freitag", 15.00, 15.40}},
         "die Arbeitsunfähigkeitsbescheinigung bis Freitag"},
        {"the same, cut by the end of a window cut by length", 14.5,
         {{"die", 13.20, 13.40}, {"Donaudampfschiff", 13.50, 14.42}},
         {{"Donaudampfschifffahrtsgesellschaft", 13.50, 14.90}, {"fährt", 15.00, 15.40}},
         "die Donaudampfschifffahrtsgesellschaft fährt"},
        {"a closing bracket and a full stop only the later window heard", 14.0,
         {{"(zweiter", 13.00, 13.25}, {"Stock", 13.30, 13.60}},
         {{"Stock).", 13.32, 13.70}, {"Bitte", 14.10, 14.40}},
         "(zweiter Stock). Bitte"},
        {"a closing quotation mark and a comma", 14.5,
         {{"„Welt", 12.50, 12.80}, {"sagte", 14.20, 14.40}},
         {{"Welt“,", 12.51, 12.90}, {"sagte", 14.21, 14.41}, {"er", 14.50, 14.60}},
         "„Welt“, sagte er"},
        {"a lone symbol only the later window heard, centred before the commit start", 14.0,
         {{"um", 13.00, 13.20}, {"15", 13.40, 13.60}},
         {{"15", 13.41, 13.61}, {"%", 13.75, 13.85}, {"auf", 14.10, 14.30}},
         "um 15 % auf"},
        {"a word said twice, the second time heard only by the later window", 14.5,
         {{"sehr", 13.50, 13.70}},
         {{"sehr", 13.52, 13.72}, {"sehr", 13.80, 14.00}, {"gut", 14.10, 14.30}},
         "sehr sehr gut"},
        {"an equal word after a quiet frame", 14.0,
         {{"ja", 13.70, 13.80}},
         {{"ja", 13.88, 13.98}, {"genau", 14.10, 14.40}},
         "ja ja genau"},
        {"a word only the later window heard before the last written word", 14.5,
         {{"heute", 12.20, 12.50}, {"Abend", 12.86, 12.96}},
         {{"ja", 12.80, 12.84}, {"Abend", 12.87, 12.97}, {"um", 14.10, 14.30}},
         "heute Abend um"},
        {"a word the earlier window left cut that the later window did not hear again", 14.0,
         {{"heute", 13.00, 13.20}, {"Abend", 13.25, 13.55}},
         {{"um", 14.10, 14.30}},
         "heute Abend um"},
        {"a lone closing bracket and full stop only the later window heard, before its commit start, after the word it writes",
         14.0,
         {{"(zweiter", 13.00, 13.25}, {"Stock", 13.30, 13.60}},
         {{"(zweiter", 13.01, 13.26}, {"Stock", 13.31, 13.58}, {").", 13.62, 13.70}, {"Bitte", 14.10, 14.40}},
         "(zweiter Stock). Bitte"},
        {"the same with a lone comma", 14.0,
         {{"ja", 13.20, 13.40}, {"gut", 13.50, 13.70}},
         {{"ja", 13.21, 13.41}, {"gut", 13.51, 13.70}, {",", 13.72, 13.78}, {"danke", 14.10, 14.40}},
         "ja gut, danke"},
        {"a compound both windows heard as two words split at different letters, neither part written", 14.0,
         {{"die", 12.40, 12.60}, {"Arbeits", 13.00, 13.30}, {"unfähigkeitsbescheinigung", 13.38, 13.90}},
         {{"die", 12.41, 12.61}, {"Arbeitsunfähigkeits", 13.00, 13.55}, {"bescheinigung", 13.62, 13.90}, {"bis", 14.10, 14.30},
          {"morgen", 14.40, 14.80}},
         "die Arbeitsunfähigkeitsbescheinigung bis morgen"},
        {"the same, the earlier window having written the first part", 14.5,
         {{"die", 12.40, 12.60}, {"Arbeits", 13.00, 13.30}, {"unfähigkeitsbescheinigung", 13.38, 14.20}},
         {{"die", 12.41, 12.61}, {"Arbeitsunfähigkeits", 13.00, 13.70}, {"bescheinigung", 13.78, 14.20}, {"bis", 14.60, 14.80},
          {"morgen", 14.90, 15.30}},
         "die Arbeitsunfähigkeitsbescheinigung bis morgen"},
        {"a word cut by the end of the recording", 14.0,
         {{"heute", 13.00, 13.25}},
         {{"Abend", 19.70, 19.95}},
         "heute Abend"},
    };
    for (const auto& [name, earlierAudioEnd, earlierWords, laterWords, spoken] : cases) {
        SCOPED_TRACE(name);
        const auto earlier = selectSeamWords(segment(earlierWords), {0, 224'000},
                                             {0, static_cast<std::size_t>(earlierAudioEnd * 16'000)}, false, {});
        const auto later = selectSeamWords(segment(laterWords), {224'000, 320'000},
                                           {seamAudioStart(earlier.window, {0, static_cast<std::size_t>(earlierAudioEnd * 16'000)}, {}, 216'000), 320'000}, true, earlier.window);
        const auto remaining = selectRemainingWords(later.window);
        std::string text;
        for (const auto* window : {&earlier, &later, &remaining}) appendSelection(text, *window);
        EXPECT_EQ(text, spoken);
        for (const auto& word : remaining.window) EXPECT_TRUE(word.committed) << word.word.text;
    }
}

// Two windows around a seam at 14.0 s that hear the words differently: the earlier one decodes up
// to 14.0 s (cut at a pause) or 14.5 s (cut by length), the later one from where the earlier one's
// cut words need it to start, or 13.5 s, to 20.0 s, and ends the recording. Each case is one way in
// which a real recogniser's windows disagree that lost, doubled or glued words.
TEST(SeamWords, WindowsThatHearTheAudioDifferentlyWriteWhatWasSpoken) {
    struct Case {
        const char* name;
        std::vector<Spoken> spoken;
        double earlierAudioEnd;
        Hearing earlier;
        Hearing later;
    };
    const std::vector<Case> cases{
        {"a compound with a linking s cut by the earlier window's end, the rest heard from its s", 
         {{"die", 12.6, 12.8}, {"w41unfähigkeitssarbeits", 13.0, 14.3, "w41unfähigkeitss", "sarbeits"}, {"fährt", 14.5, 14.8}},
         14.0, {}, {}},
        {"equal short words a frame apart, the later window hearing them a frame later, one a frame longer",
         {{"na", 13.20, 13.36}, {"ja", 13.60, 13.68}, {"ja", 13.76, 13.84}, {"genau", 14.0, 14.4}},
         14.5, {}, {.moved = 0.08, .heardAs = {{1, {"ja", 13.60, 13.76}}}}},
        {"a short word only the earlier window heard, after the commit start",
         {{"um", 13.0, 13.2}, {"15", 13.4, 13.6}, {"%", 14.1, 14.2}, {"auf", 14.6, 14.8}},
         14.5, {}, {.misses = {2}}},
        {"a word only the earlier window heard, the next word within 40 ms of it",
         {{"heute", 12.9, 13.2}, {"Abend", 13.3, 13.6}, {"ja", 13.80, 13.96}, {"um", 13.98, 14.20}},
         14.0, {}, {.misses = {2}}},
        {"the last piece of a word dropped at the end of a window cut by length",
         {{"die", 12.6, 12.8}, {"w41unfähigkeits", 13.60, 14.30, "w41", "unfähigkeits"}, {"fährt", 14.6, 14.9}},
         14.5, {.heardAs = {{1, {"w41", 13.60, 13.76}}}}, {}},
        {"an opening quotation mark heard alone, by the later window only",
         {{"er", 12.6, 12.8}, {"sagte", 12.9, 13.1}, {"»", 13.70, 13.78}, {"Hallo«", 13.9, 14.3, "Hallo", "o«"}},
         14.0, {.misses = {2}}, {}},
        {"a word longer than the audio the two windows share by default",
         {{"die", 13.0, 13.2}, {"Donaudampfschifffahrt", 13.3, 14.4, "Donaudampf", "dampfschifffahrt"}, {"fährt", 14.5, 14.8}},
         14.0, {}, {}},
        {"a word cut by the earlier window's end, then the same word said again right after it",
         {{"die", 12.9, 13.1}, {"Bescheinigung.", 13.2, 13.94, "Besch", "scheinigung."}, {"Bescheinigung,", 13.94, 14.5},
          {"bitte", 14.6, 14.8}},
         14.0, {}, {}},
        {"the word the earlier window left cut heard a frame late",
         {{"heute", 13.0, 13.25}, {"Abend", 13.3, 13.6, "Ab", "bend"}, {"um", 14.1, 14.26}}, 14.0, {}, {.moved = 0.08}},
        {"equal short words, the later window timing all words three frames later",
         {{"na", 13.20, 13.36}, {"ja", 13.52, 13.68}, {"ja", 13.76, 13.92}, {"genau", 14.0, 14.4}, {"so", 14.6, 14.8}},
         14.5, {}, {.moved = 0.24}},
        {"a compound the earlier window heard as two words near its end",
         {{"die", 12.6, 12.8}, {"w41arbeits", 13.2, 13.8}, {"fährt", 14.6, 14.9}},
         14.5, {.heardAs = {{1, {"w41", 13.2, 13.44}}}, .extra = {{"arbeits", 13.52, 13.8}}}, {}},
        {"the same, the later window timing the compound two frames late",
         {{"die", 12.6, 12.8}, {"w41arbeits", 13.2, 13.8}, {"fährt", 14.6, 14.9}},
         14.5, {.heardAs = {{1, {"w41", 13.2, 13.36}}}, .extra = {{"arbeits", 13.44, 13.8}}}, {.moved = 0.16}},
        {"a symbol the earlier window wrote whole, timed two frames later with its neighbours by the later one",
         {{"kostet", 12.6, 12.9}, {"20", 13.0, 13.2}, {"€", 13.28, 13.36}, {"pro", 13.8, 14.0}, {"Stück", 14.3, 14.6}},
         14.5, {}, {.moved = 0.16}},
        // A mark glued to the end of a word closes it, whatever the mark.
        {"a closing » the earlier window missed, the only piece of its word the later window heard",
         {{"w41", 12.8, 13.1}, {"w42»", 13.3, 13.8, "w42", "»"}, {"w43", 14.0, 14.3}},
         14.5, {.heardAs = {{1, {"w42", 13.3, 13.6}}}}, {}},
        {"a closing » and a full stop the earlier window missed",
         {{"die", 12.8, 13.0}, {"w43arbeits».", 13.2, 13.9}, {"gut", 14.2, 14.4}},
         14.0, {.heardAs = {{1, {"w43arbeits", 13.2, 13.45}}}}, {}},
        {"a straight quotation mark and a comma the earlier window missed",
         {{"\"Komm\",", 13.2, 13.9}, {"sagte", 14.2, 14.4}, {"er", 14.5, 14.6}},
         14.0, {.heardAs = {{0, {"\"Komm", 13.2, 13.45}}}}, {}},
        {"a full stop only the earlier window's cut hearing had",
         {{"(zweiter", 13.0, 13.25}, {"Stock).", 13.3, 13.6}, {"Bitte", 14.1, 14.4}},
         14.0, {}, {.heardAs = {{1, {"Stock)", 13.3, 13.56}}}}},
        {"a symbol and its full stop the earlier window left cut, the later window missing the stop",
         {{"kostet", 12.6, 12.9}, {"€.", 13.5, 13.9}, {"gut", 14.6, 14.8}},
         14.5, {}, {.heardAs = {{1, {"€", 13.5, 13.8}}}}},
        {"a symbol and its marks the earlier window left cut, the later window missing one before another",
         {{"kostet", 12.6, 12.9}, {"&].", 13.5, 14.1}, {"gut", 14.6, 14.8}},
         14.5, {}, {.heardAs = {{1, {"&.", 13.5, 14.1}}}}},
        {"marks the earlier window glued onto a word from the next one it missed",
         {{"die", 12.6, 12.8}, {"w45", 13.3, 13.5}, {"w42],", 13.7, 14.3}, {"gut", 14.6, 14.8}},
         14.5, {.misses = {2}, .heardAs = {{1, {"w45],", 13.3, 14.2}}}}, {}},
        {"the opening mark of a written word, all the later window heard of it",
         {{"sagte", 12.1, 12.4}, {"\"Hallo", 12.8, 13.1}, {"und", 13.3, 13.5}, {"gut", 14.6, 14.8}},
         14.5, {}, {.heardAs = {{1, {"\"", 12.8, 12.9}}}}},
        // A word one window heard whole is written whole, wherever the other heard it in pieces.
        {"a compound the later window heard in pieces, left cut by the earlier one",
         {{"die", 12.6, 12.8}, {"w42fahrtschiff", 13.2, 13.9}, {"gut", 14.6, 14.8}},
         14.5, {}, {.heardAs = {{1, {"w42fahrt", 13.2, 13.6}}}, .extra = {{"schiff", 13.68, 13.9}}}},
        {"a compound the earlier window heard in pieces near its end, the later one timing it two frames early",
         {{"die", 12.6, 12.8}, {"w40schiffbescheinigung", 13.36, 14.0}, {"gut", 14.6, 14.8}},
         14.0, {.heardAs = {{1, {"w40", 13.36, 13.52}}}, .extra = {{"schiff", 13.6, 13.76}, {"bescheinigung", 13.84, 14.0}}},
         {.moved = -0.16}},
        {"a compound the earlier window heard in pieces, the first written, the later window two frames early",
         {{"die", 12.6, 12.8}, {"w40schiffbescheinigung", 13.4, 14.0}, {"gut", 14.6, 14.8}},
         14.5, {.heardAs = {{1, {"w40", 13.4, 13.56}}}, .extra = {{"schiff", 13.64, 13.8}, {"bescheinigung", 13.88, 14.0}}},
         {.moved = -0.16}},
        {"an opening mark the later window missed, before a word it closes with the same mark",
         {{"die", 12.0, 12.2}, {"»", 13.5, 13.58}, {"w48»,", 13.66, 14.3}, {"gut", 14.6, 14.8}},
         14.5, {}, {.moved = -0.08, .misses = {1}}},
        // A window's last second is heard again by the next window, wherever it ends.
        {"a short word the earlier window missed within the last second before its pause",
         {{"heute", 12.5, 12.8}, {"ja", 12.9, 13.0}, {"Abend", 13.1, 13.4}, {"um", 14.6, 14.8}},
         14.0, {.misses = {1}}, {}},
        {"a word and the opening mark before it, heard apart by the later window",
         {{"die", 12.6, 12.8}, {"»unfähigkeits", 13.3, 13.8}, {"gut", 14.6, 14.8}},
         14.5, {}, {.heardAs = {{1, {"»", 13.3, 13.38}}}, .extra = {{"unfähigkeits", 13.46, 13.8}}}},
    };
    for (const auto& [name, spoken, earlierAudioEnd, earlierHearing, laterHearing] : cases) {
        SCOPED_TRACE(name);
        const auto earlierEnd = static_cast<std::size_t>(earlierAudioEnd * 16'000);
        const auto earlier = selectSeamWords(segment(heard(spoken, 0, earlierAudioEnd, earlierHearing)), {0, 224'000},
                                             {0, earlierEnd}, false, {});
        const auto from = seamAudioStart(earlier.window, {0, earlierEnd}, {}, 216'000);
        EXPECT_LT(earlierEnd - from, 240'000u);
        const auto later = selectSeamWords(segment(heard(spoken, from / 16'000.0, 20.0, laterHearing)), {224'000, 320'000},
                                           {from, 320'000}, true, earlier.window);
        const auto remaining = selectRemainingWords(later.window);
        std::string text;
        for (const auto* window : {&earlier, &later, &remaining}) appendSelection(text, *window);
        std::string said;
        for (const auto& word : spoken) said += (said.empty() ? "" : " ") + word.text;
        EXPECT_EQ(text, said);
    }
}

// Three windows of a recording: 0 to 14.5 s, cut by length; one from where the first one's cut
// words need it to start, or 13.5 s, to 28.5 s or 15 s after its start, cut by length, or to
// `secondEnd`, a pause; and one from where the second needs it to 40.0 s, the end. Each case lost
// or doubled a word where the windows disagree.
TEST(SeamWords, ThreeWindowsThatDisagreeWriteWhatWasSpoken) {
    struct Case {
        const char* name;
        std::vector<Spoken> spoken;
        Hearing first;
        Hearing second;
        bool secondHearsNothing = false;
        double secondEnd = 28.5;
    };
    const std::vector<Case> cases{
        {"a window that hears no word after a word the window before left cut",
         {{"sagte", 13.0, 13.3}, {"Hallo", 13.8, 14.3, "Hal", "lo"}, {"Welt", 30.0, 30.4}}, {}, {}, true},
        {"a short window that hears no word after a word the window before left cut",
         {{"sagte", 13.0, 13.3}, {"Hallo", 13.8, 14.3, "Hal", "lo"}, {"Welt", 16.0, 16.4}}, {}, {}, true, 14.6},
        {"a short word the first window wrote whole, timed two frames later by the second",
         {{"na", 12.80, 12.96}, {"ja", 13.04, 13.12}, {"genau", 13.20, 13.52}, {"so", 14.0, 14.2}}, {},
         {.moved = 0.16}},
        {"a symbol the first window wrote whole, timed two frames later by the second",
         {{"Müller", 12.72, 13.04}, {"&", 13.12, 13.20}, {"Söhne", 13.28, 13.60}, {"so", 14.0, 14.2}}, {},
         {.moved = 0.16}},
        {"a short word the first window left cut, missed by a short second window that left the next word cut",
         {{"die", 12.6, 12.8}, {"w44", 13.6, 13.76}, {"w41,", 14.0, 14.48}, {"Welt", 16.0, 16.4}}, {}, {.misses = {1}}, false,
         14.8},
        {"a short word only the first window heard, the next word a frame late 30 ms into it",
         {{"morgen", 13.2, 13.6}, {"so", 13.68, 13.84}, {"früh", 13.87, 14.2}, {"um", 14.6, 14.8}}, {},
         {.misses = {1}, .heardAs = {{2, {"früh", 13.81, 14.2}}}}},
        {"a compound the first window left cut, heard in pieces by a short second window from its first second",
         {{"die", 12.6, 12.8}, {"w43unfähigkeitssbescheinigungfahrt", 13.28, 14.6, "w43unfähigkeitssbescheinigung"},
          {"gut", 15.0, 15.2}},
         {},
         {.moved = -0.16,
          .misses = {2},
          .heardAs = {{1, {"w43", 13.28, 13.52}}},
          .extra = {{"unfähigkeitss", 13.6, 14.08}, {"bescheinigungfahrt", 14.16, 14.6}}},
         false,
         14.8},
        // The first window hears a word run into the next one, up to its last second; the second,
        // starting a second before that hearing, hears the word two frames earlier, in its first
        // second, and the words after it whole. A window that starts later cannot hear it again.
        {"a word the first window heard run into the next, which the second heard whole in its first second",
         {{"die", 12.6, 12.8}, {"w49schiff", 13.30, 13.86}, {"w48arbeits", 13.94, 14.42}, {"gut", 15.0, 15.3},
          {"Welt", 16.0, 16.3}},
         {.misses = {2}, .heardAs = {{1, {"w49schiffarbe", 13.46, 14.42}}}},
         {}},
        {"the same, the second window short and hearing no word, the third hearing the word in its first second",
         {{"die", 12.6, 12.8}, {"w49schiff", 13.30, 13.86}, {"w48arbeits", 13.94, 14.42}, {"gut", 15.0, 15.3},
          {"Welt", 16.0, 16.3}},
         {.misses = {2}, .heardAs = {{1, {"w49schiffarbe", 13.46, 14.42}}}},
         {},
         true,
         14.6},
    };
    for (const auto& [name, spoken, firstHearing, secondHearing, secondHearsNothing, secondEnd] : cases) {
        SCOPED_TRACE(name);
        std::string text;
        const SampleRange firstAudio{0, 232'000};
        const auto first = selectSeamWords(segment(heard(spoken, 0, 14.5, firstHearing)), {0, 224'000}, firstAudio, false, {});
        appendSelection(text, first);
        SampleRange secondAudio{seamAudioStart(first.window, firstAudio, {}, 216'000), static_cast<std::size_t>(secondEnd * 16'000)};
        secondAudio.upperBound = std::min<std::size_t>(secondAudio.upperBound, secondAudio.lowerBound + 240'000);
        const std::size_t secondCommitEnd = secondEnd < 28.5 ? secondAudio.upperBound : secondAudio.upperBound - 8'000;
        const auto second = selectSeamWords(
            secondHearsNothing ? TranscriptSegment{}
                               : segment(heard(spoken, secondAudio.lowerBound / 16'000.0, secondAudio.upperBound / 16'000.0, secondHearing)),
            {224'000, secondCommitEnd}, secondAudio, true, first.window);
        appendSelection(text, second);
        const SampleRange thirdAudio{seamAudioStart(second.window, secondAudio, {}, secondCommitEnd - 8'000), 640'000};
        const auto third = selectSeamWords(segment(heard(spoken, thirdAudio.lowerBound / 16'000.0, 40.0, {})),
                                           {secondCommitEnd, 640'000}, thirdAudio, true, second.window);
        appendSelection(text, third);
        appendSelection(text, selectRemainingWords(third.window));
        std::string said;
        for (const auto& word : spoken) said += (said.empty() ? "" : " ") + word.text;
        EXPECT_EQ(text, said);
    }
}

TEST(SeamWords, WindowTextsJoinWithASpaceUnlessTheyContinueTheLastWord) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"Hallo", "Welt"}, "Hallo Welt"},
        {{"Hallo", "", "Welt"}, "Hallo Welt"},
        {{"", "Hallo"}, "Hallo"},
        {{"Größe", ". Danach"}, "Größe. Danach"},
        {{"Straße", ", Größe"}, "Straße, Größe"},
        {{"Na", "… gut"}, "Na… gut"},
        {{"Hallo", "„Welt“"}, "Hallo „Welt“"},
        {{"Stock", "). Bitte"}, "Stock). Bitte"},
        {{"Welt", "“, sagte"}, "Welt“, sagte"},
        {{"Hallo", "»Welt«"}, "Hallo »Welt«"},
        {{"sagte", "» Hallo«"}, "sagte » Hallo«"},
        {{"sagte", "»"}, "sagte »"},
        {{"15", "% auf"}, "15 % auf"},
        {{"Wort", "– und"}, "Wort – und"},
    };
    for (const auto& [windows, joined] : cases) {
        std::string text;
        for (const auto& window : windows) appendWindowText(text, window);
        EXPECT_EQ(text, joined);
    }
}

TEST(SeamWords, OnlyWordsHeardInTheSameAudioMatch) {
    const std::vector<SeamWord> previous{{{"Haus", 13.70, 13.80}, true, 13.75}};
    EXPECT_TRUE(seamMatches(previous, {{"Haus", 13.85, 13.95}}, 13.5).empty()) << "the next word";
    EXPECT_EQ(seamMatches(previous, {{"Hauses", 13.72, 13.90}}, 13.5).size(), 1u) << "another form";
    EXPECT_TRUE(seamMatches(previous, {{"Haus", 15.10, 15.20}}, 13.5).empty()) << "far from the seam";
    // One earlier word absorbs at most one later word: the one heard in more of its time.
    const auto matches = seamMatches(previous, {{"Haus", 13.66, 13.74}, {"Haus", 13.71, 13.81}}, 13.5);
    EXPECT_EQ(matches, (std::map<std::size_t, std::size_t>{{1, 0}}));
    // Among hearings that disagree, more matches rank before more shared time: a later word heard
    // across most of the second earlier word and a frame of the first, and the next word a frame
    // into the second, are both matched, in order.
    const std::vector<SeamWord> two{{{"zu", 13.0, 13.1}, true, 13.05}, {{"Hause", 13.1, 13.6}, true, 13.35}};
    EXPECT_EQ(seamMatches(two, {{"zuhaus", 13.0, 13.58}, {"an", 13.58, 13.8}}, 12.0),
              (std::map<std::size_t, std::size_t>{{0, 0}, {1, 1}}));
}

// The earlier window, cut at a pause at 2.048 s, hears its words a frame late and the head of the
// second "w44" as "w4"; the later window, from 0.56 s, hears them a frame early, and not "Welt" at
// its start. Each of its words then shares a frame with the word before it in the earlier window:
// counted as matches like the words both heard, those overlaps would outnumber them.
TEST(SeamWords, WordsTwoWindowsTimeTwoFramesApartMatchTheWordsBothHeard) {
    const auto earlier = selectSeamWords(segment({{"Welt", 0.56, 0.88}, {"w43", 0.96, 1.28}, {"w44", 1.36, 1.6}, {"w4", 1.76, 1.92}}),
                                         {0, 32'768}, {0, 32'768}, false, {});
    const auto later = selectSeamWords(segment({{"w43", 0.8, 1.12}, {"w44", 1.2, 1.44}, {"w44", 1.6, 1.76}, {"w48", 1.84, 2.0}}),
                                       {32'768, 80'768}, {8'960, 88'768}, true, earlier.window);
    std::string text;
    for (const auto* window : {&earlier, &later}) appendSelection(text, *window);
    EXPECT_EQ(text, "Welt w43 w44 w44 w48");
}

TEST(SeamWords, OwnershipAtTheCommitBounds) {
    const auto selection =
        selectSeamWords(segment({{"a", 13.9, 14.1}, {"b", 27.9, 28.1}}), fromFourteenSeconds, decodedFromFourteenSeconds, false, {});
    EXPECT_EQ(selection.text, "a");
    EXPECT_FALSE(selection.window[1].committed) << "left to the next window";
}

TEST(SeamWords, TextWithoutTimings) {
    TranscriptSegment untimed;
    untimed.text = "Hallo";
    EXPECT_EQ(selectSeamWords(untimed, fromFourteenSeconds, decodedFromFourteenSeconds, false, {}).text, "Hallo");
    EXPECT_THROW(selectSeamWords(untimed, fromFourteenSeconds, decodedFromFourteenSeconds, true, {}), VoiceError);
    EXPECT_EQ(selectSeamWords(TranscriptSegment{}, fromFourteenSeconds, decodedFromFourteenSeconds, true, {}).text, "");
}

}  // namespace
}  // namespace parlanto::core
