/*
 * Checks the small value types of the core: text styles, dictionary entries, delivery results and
 * errors. For the enums it pins the raw strings, which are also their JSON form, apart from the
 * titles shown to users. The remaining tests cover rules on values: which characters a dictionary
 * text may hold, when recovery is offered after a delivery, and that errors carry their text
 * unchanged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/DeliveryOutcome.hpp"
#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "ParlantoCore/Contracts/SpeechInputError.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace parlanto::core {
namespace {

TEST(TextStyle, CasesRawValuesAndTitles) {
    testsupport::expectCasesWithRawValues<TextStyle, std::string>({{TextStyle::original, "original"},
                                                                   {TextStyle::cleaned, "cleaned"},
                                                                   {TextStyle::email, "email"},
                                                                   {TextStyle::chat, "chat"}});
    EXPECT_EQ(title(TextStyle::original), "Original");
    EXPECT_EQ(title(TextStyle::cleaned), "Optimiert");
    EXPECT_EQ(title(TextStyle::email), "E-Mail");
    EXPECT_EQ(title(TextStyle::chat), "Chat");
    EXPECT_EQ(id(TextStyle::email), "email");
    // Lookup goes by the raw value and is case-sensitive, so the displayed title "Original" finds
    // nothing. The lookup answers with an empty optional, while JSON decoding of an unknown style
    // throws.
    EXPECT_FALSE(textStyle("Original").has_value());
    EXPECT_EQ(textStyle("cleaned"), TextStyle::cleaned);
    EXPECT_THROW(nlohmann::json("Cleaned").get<TextStyle>(), platform::foundation::DecodingError);
}

// A dictionary text holds no control or format character and no line break; a joiner counts as
// text only where it joins two pictographs into one emoji.
TEST(DictionaryEntry, TextIsWhatReadsAsText) {
    // Accepted are a combining accent, a no-break space, and joiners between two pictographs, also
    // when a skin tone or a variation selector stands before the joiner. Empty text passes too, so
    // this check does not replace one for emptiness.
    for (const std::string text : {"Köln", "Cafe\u0301", "\u00A0a b", "\U0001F469\u200D\U0001F4BB",
                                   "\U0001F469\U0001F3FD\u200D\U0001F4BB", "\u2764\uFE0F\u200D\U0001F525", ""})
        EXPECT_TRUE(isDictionaryText(text)) << text;
    // The explicit length 3 keeps the NUL and the "b" after it; built from the literal alone, the
    // string would end at "a" and be accepted. The last four texts each deny the joiner a
    // pictograph on one side or both: between letters, at the end, at the start, and after a
    // space.
    for (const auto& text : std::vector<std::string>{"a\tb", std::string("a\0b", 3), "a\nb", "a\rb", "\x1b[0m",
                                                     "\u0085", "a\u2028b", "a\u2029b", "\u202Eabc", "a\u200Bb", "a\u00ADb",
                                                     "a\u200Db", "\U0001F469\u200D", "\u200D\U0001F4BB",
                                                     "\U0001F469 \u200D\U0001F4BB"})
        EXPECT_FALSE(isDictionaryText(text)) << text;
    // The phrase is fine and only the replacement ends in a carriage return, so the entry check
    // has to look at both fields.
    EXPECT_FALSE((DictionaryEntry{.id = "1", .phrase = "und", .replacement = "und\r"}.holdsOnlyText()));
    EXPECT_TRUE((DictionaryEntry{.id = "1", .phrase = "und", .replacement = "und so"}.holdsOnlyText()));
}

TEST(DeliveryStatus, CasesAndJSON) {
    testsupport::expectCasesWithRawValues<DeliveryStatus, std::string>({{DeliveryStatus::confirmed, "confirmed"},
                                                                        {DeliveryStatus::uncertain, "uncertain"},
                                                                        {DeliveryStatus::failed, "failed"},
                                                                        {DeliveryStatus::notAttempted, "notAttempted"}});
    EXPECT_EQ(nlohmann::json(DeliveryStatus::notAttempted), "notAttempted");
    EXPECT_THROW(nlohmann::json("unknown").get<DeliveryStatus>(), platform::foundation::DecodingError);
}

TEST(DeliveryOutcome, RecoveryIsShownForEverythingButConfirmedOrSubmittedUncertain) {
    struct Case {
        DeliveryStatus status;
        bool notSubmitted;
        bool submitted;
    };
    // The two flags are the expected answers for text that was not submitted and text that was.
    // Only uncertain depends on it: recovery is offered before submission and not after. A
    // confirmed delivery never offers it, a failed or unattempted one does in both cases.
    for (const auto& [status, notSubmitted, submitted] : {Case{DeliveryStatus::confirmed, false, false},
                                                           Case{DeliveryStatus::uncertain, true, false},
                                                           Case{DeliveryStatus::failed, true, true},
                                                           Case{DeliveryStatus::notAttempted, true, true}}) {
        SCOPED_TRACE(rawValue(status));
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        EXPECT_EQ((DeliveryOutcome{status, "", false}.shouldShowRecovery()), notSubmitted);
        EXPECT_EQ((DeliveryOutcome{status, "", true}.shouldShowRecovery()), submitted);
    }
}

TEST(CoreErrors, DescriptionsAreTheirTexts) {
    // what() returns a C string, so STREQ is needed to compare the characters; EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(VoiceError::message("Kein aktives Diktat").what(), "Kein aktives Diktat");
    EXPECT_STREQ(VoiceError::message("").what(), "");
    EXPECT_EQ(VoiceError::message("x").text(), "x");
    EXPECT_STREQ(SpeechInputError::tooShort().what(),
                 "Der Audioabschnitt war zu kurz. Halte dein Tastenkürzel beim Sprechen etwas länger gedrückt.");
    // Two separately created errors are equal, so callers can compare errors by value.
    EXPECT_EQ(SpeechInputError::tooShort(), SpeechInputError::tooShort());
}

}  // namespace
}  // namespace parlanto::core
