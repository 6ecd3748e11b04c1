/*
 * Checks how a revision plan is turned into text: reused pieces are copied, revised ones go
 * through a formatter, and the joined result is validated against the target. The cases share one
 * cached pair of raw and formatted text, from which the helpers build a plan for each target. A
 * scripted formatter records its requests and answers according to its mode. The flag returned
 * beside the text is true when a piece or the whole fell back to unformatted text.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"
#include "ParlantoCore/FormattingRevision/FormattingRevision.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace parlanto::core {
namespace {

using platform::concurrency::CancellationError;

// A formatter that returns its text unchanged, capitalised with a final period, without its last
// word, fails, or is cancelled; it records what it was asked.
class FakeFormatter : public TextFormatting {
public:
    enum class Mode { identity, capitalising, dropping, failing, cancelling };
    struct Request {
        std::string text;
        std::string context;
        std::vector<std::string> vocabulary;
        bool operator==(const Request&) const = default;
        friend void PrintTo(const Request& request, std::ostream* out) {
            *out << '{' << testing::PrintToString(request.text) << ", " << testing::PrintToString(request.context)
                 << ", " << testing::PrintToString(request.vocabulary) << '}';
        }
    };

    explicit FakeFormatter(Mode mode) : mode_(mode) {}

    void prepare(std::stop_token) override {}
    std::string format(const std::string& text, TextStyle, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token) override {
        // Recorded before the mode acts, so calls that throw are counted too.
        requests.push_back({text, context, vocabulary});
        switch (mode_) {
            case Mode::identity: return text;
            // Changes the first byte only, so texts sent in this mode must start with an ASCII
            // letter.
            case Mode::capitalising: return static_cast<char>(std::toupper(text[0])) + text.substr(1) + ".";
            // A text without a space comes back whole, since rfind then gives npos; dropping a
            // word takes at least two.
            case Mode::dropping: return text.substr(0, text.rfind(' '));
            case Mode::failing: throw VoiceError::message("Das lokale Formatierungsmodell ist nicht bereit.");
            case Mode::cancelling: throw CancellationError();
        }
        return text;
    }

    std::vector<Request> requests;

private:
    Mode mode_;
};

// Twelve words, formatted as three sentences of four; the changed text differs only in the eighth
// word.
const std::string raw = "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf";
const std::string formatted = "Eins zwei drei vier. Fünf sechs sieben acht. Neun zehn elf zwölf.";
const std::string changed = "eins zwei drei vier fünf sechs sieben anders neun zehn elf zwölf";

FormattingRevision::Plan planFor(const std::string& target, const std::string& cacheInput = raw,
                                 const std::string& cacheOutput = formatted) {
    // The optional is dereferenced unchecked, so the target must share enough words with the cache
    // to get a plan.
    return *FormattingRevision::plan(target, {{cacheInput, cacheOutput, true}}, 40);
}

std::pair<std::string, bool> render(const std::string& target, FakeFormatter& formatter,
                                    const DictionaryMatcher& dictionary = DictionaryMatcher({}),
                                    std::stop_token stop = {}) {
    return FormattingRevision::render(planFor(target), target, formatter, TextStyle::cleaned, dictionary, stop);
}

TEST(FormattingRevisionRender, ReusedTextNeedsNoFormatter) {
    FakeFormatter formatter(FakeFormatter::Mode::failing);
    // If the formatter were called, its error would set the flag to true.
    EXPECT_EQ(render(raw, formatter), std::pair(formatted, false));
    EXPECT_TRUE(formatter.requests.empty());
}

TEST(FormattingRevisionRender, RevisedStretchesAreFormattedWithTheSentencesBeforeThem) {
    FakeFormatter formatter(FakeFormatter::Mode::capitalising);
    const DictionaryMatcher dictionary({{.id = "1", .phrase = "Anders"}, {.id = "2", .phrase = "Eins"}});
    // The sentence the change falls into is formatted again with the revised words; the sentence
    // before it is the context (with the space that precedes the first reused word).
    EXPECT_EQ(render(changed, formatter, dictionary),
              std::pair(std::string("Eins zwei drei vier. Fünf sechs sieben anders neun zehn. elf zwölf."), false));
    // Changing word 8 revises words 6 to 10, and "Fünf" is drawn in from the reused text because
    // its sentence starts there. "Eins" occurs only in the context, so it is not passed as
    // vocabulary.
    EXPECT_EQ(formatter.requests, (std::vector<FakeFormatter::Request>{
                                      {"Fünf sechs sieben anders neun zehn", " Eins zwei drei vier", {"anders"}}}));
}

TEST(FormattingRevisionRender, AChangeAtTheStartIsFormattedOnItsOwn) {
    FakeFormatter formatter(FakeFormatter::Mode::capitalising);
    EXPECT_EQ(render("null zwei drei vier fünf sechs sieben acht neun zehn elf zwölf", formatter),
              std::pair(std::string("Null zwei drei. vier. Fünf sechs sieben acht. Neun zehn elf zwölf."), false));
    // Word 1 and its two-word margin start the text, so there is no earlier sentence to give as
    // context.
    EXPECT_EQ(formatter.requests, (std::vector<FakeFormatter::Request>{{"null zwei drei", "", {}}}));
}

TEST(FormattingRevisionRender, AFailedOrRejectedPieceStaysRaw) {
    // An error and an answer that lost "zehn" end alike: the text sent is kept and the reused text
    // around it stays formatted.
    for (const auto mode : {FakeFormatter::Mode::failing, FakeFormatter::Mode::dropping}) {
        FakeFormatter formatter(mode);
        EXPECT_EQ(render(changed, formatter),
                  std::pair(std::string("Eins zwei drei vier. Fünf sechs sieben anders neun zehn elf zwölf."), true));
    }
}

TEST(FormattingRevisionRender, AWholeThatFailsValidationFallsBackToTheTarget) {
    // Reused formatting that lacks quotes the target holds (a plan revises words spelled otherwise,
    // so this one is made by hand).
    const std::string target = "er sagte „hallo“ zu mir";
    const FormattingRevision::Plan reusing{.pieces = {FormattingRevision::Piece::reuse(" Er sagte hallo zu mir.")},
                                           .reusedWords = 5};
    FakeFormatter formatter(FakeFormatter::Mode::identity);
    // No piece needs the formatter here, so the true flag comes from the check of the joined text
    // alone.
    EXPECT_EQ(FormattingRevision::render(reusing, target, formatter, TextStyle::cleaned, DictionaryMatcher({}), {}),
              std::pair(target, true));
}

TEST(FormattingRevisionRender, CancellationEndsIt) {
    FakeFormatter cancelling(FakeFormatter::Mode::cancelling);
    // Unlike a formatter's VoiceError, which leaves the piece raw, a cancellation passes through
    // to the caller.
    EXPECT_THROW(render(changed, cancelling), CancellationError);
    std::stop_source stop;
    stop.request_stop();
    FakeFormatter identity(FakeFormatter::Mode::identity);
    // This target is all reuse and the fake ignores its token, so render itself has to notice the
    // stop request.
    EXPECT_THROW(render(raw, identity, DictionaryMatcher({}), stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace parlanto::core
