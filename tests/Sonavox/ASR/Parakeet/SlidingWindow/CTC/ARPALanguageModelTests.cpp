/*
 * Loads small ARPA texts from a temporary folder and checks which lines survive, how scores back
 * off from bigram to unigram, and which lines are reported. The fixture swaps the global log sink
 * for one in memory, so skipped lines can be read back as warnings, and restores the earlier sink
 * after each test. One sample text is parsed with both kinds of line ending and must give the same
 * model each time.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

// The files hold base-ten logarithms and the model natural ones, so expected values are scaled by
// this: a back-off of -0.5 becomes about -1.1513.
constexpr float ln10 = ARPALanguageModel::log10ToNat;

class ARPALanguageModelTest : public ::testing::Test {
protected:
    // Binary mode writes the line endings exactly as given; text mode on Windows would add
    // carriage returns and blur the two layouts.
    std::filesystem::path write(const std::string& name, const std::string& text) const {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        for (const auto& entry : sink->entries()) {
            if (entry.category == "ARPALanguageModel") lines.push_back(entry.message);
        }
        return lines;
    }

    testsupport::TemporaryDirectory folder;
    std::shared_ptr<platform::log::MemoryLogSink> sink = std::make_shared<platform::log::MemoryLogSink>();
    // Installs the sink and keeps the one it replaces for TearDown. It has to follow sink, which
    // its initializer reads.
    std::shared_ptr<platform::log::LogSink> previous = platform::log::setSink(sink);
    void TearDown() override { platform::log::setSink(previous); }
};

// Standard layout (words of an n-gram separated by a space), one tab between every field, a
// back-off that does not parse, a malformed line, a line that is not UTF-8, a 3-gram, lines after the end.
const std::string arpa =
    "\\data\\\nngram 1=4\nngram 2=2\n\n"
    "\\1-grams:\n-1\tcat\n-2\tthe\t-0.5\n-1.5\tdog\tjunk\noops\tbad\n-1\tca\xff\n-3\tbird\n"
    "\\2-grams:\n-0.3\tthe cat\n-0.4\tthe\tdog\t-0.1\n-0.9\tlonely\n"
    "\\3-grams:\n-0.2\tthe cat sat\n"
    "\\end\\\n-1\tafter\n";

TEST_F(ARPALanguageModelTest, ReadsBothLayoutsAndScoresWithBackOff) {
    for (const auto& [name, text] : {std::pair{"lf.arpa", arpa}, std::pair{"crlf.arpa", std::string()}}) {
        std::string content = text;
        if (content.empty()) {
            // Each line feed gains a carriage return. If the parser left it on the last field, the
            // lookup of "bird" below would miss.
            for (const char c : arpa) content += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        // Without this the second layout would also see the warnings of the first, four instead of
        // two.
        sink->clear();
        const auto model = ARPALanguageModel::load(write(name, content));
        EXPECT_EQ(model.unigrams.size(), 4u) << name;
        EXPECT_EQ(model.unigrams.at("cat"), (ARPALanguageModel::Entry{-ln10, 0.0f}));
        EXPECT_FLOAT_EQ(model.unigrams.at("the").backoff, -1.1512926f);
        EXPECT_EQ(model.unigrams.at("dog").backoff, 0.0f);
        EXPECT_TRUE(model.unigrams.contains("bird"));
        EXPECT_FALSE(model.unigrams.contains("after"));
        // The outer map is keyed by the previous word, so "the cat" and "the dog" share one entry.
        // The line with "lonely" alone adds nothing and, as the count of warnings shows, is not
        // reported either.
        EXPECT_EQ(model.bigrams.size(), 1u);
        EXPECT_FLOAT_EQ(model.bigrams.at("the").at("dog").backoff, -0.1f * ln10);

        // For "bird" after "the" there is no bigram, so the base-ten sum is -0.5 - 3 = -3.5, about
        // -8.06 in natural logarithms. The back-off is added for an unknown word too: "fish" after
        // "the" gives about -1.151 - 23.026 = -24.177.
        struct Case {
            std::string word;
            std::optional<std::string> prev;
            float expected;
        };
        for (const auto& c : std::vector<Case>{
                 {"cat", "the", -0.3f * ln10},                       // the bigram alone
                 {"bird", "the", -0.5f * ln10 - 3 * ln10},           // back-off of "the" + unigram
                 {"cat", "dog", -ln10},                              // "dog" has no back-off
                 {"cat", "stranger", -ln10},                         // unknown previous word
                 {"fish", std::nullopt, -23.026f},                   // unknown word
                 {"fish", "the", -0.5f * ln10 - 23.026f},
                 {"cat", std::nullopt, -ln10}}) {
            EXPECT_FLOAT_EQ(model.score(c.word, c.prev), c.expected) << name << " " << c.word;
        }
        const auto lines = warnings();
        // An assertion that stops the test, because the next lines index into the list.
        ASSERT_EQ(lines.size(), 2u) << name;
        EXPECT_EQ(lines[0], "Skipping malformed ARPA line: oops\tbad");
        EXPECT_EQ(lines[1], "Skipping malformed ARPA line: -1\tca\uFFFD");
    }
}

TEST_F(ARPALanguageModelTest, EmptyModelsAndMissingFiles) {
    for (const auto& text : {std::string(), std::string("\\data\\\nngram 1=0\n\\end\\\n"), std::string("\n\n")}) {
        const auto model = ARPALanguageModel::load(write("empty.arpa", text));
        EXPECT_TRUE(model.unigrams.empty());
        EXPECT_TRUE(model.bigrams.empty());
    }
    EXPECT_TRUE(warnings().empty());
    const auto missing = folder / "missing.arpa";
    try {
        ARPALanguageModel::load(missing);
        FAIL() << "loaded a missing file";
    } catch (const ARPAError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + missing.string());
        EXPECT_EQ(error.path(), missing.string());
    }
}

}  // namespace
}  // namespace sonavox
