/*
 * Checks how custom vocabulary is read from JSON and from a line-based text format, from single
 * terms up to whole files. The fixture writes each input into a temporary folder and captures log
 * output, so a test can compare the loaded terms with the warnings they caused. load reads JSON,
 * loadFromSimpleFormat reads lines, and loadVocabularyFile chooses between the two by content. The
 * last test sends damaged files through that choice and accepts either usable terms or one of
 * three kinds of exception.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using Aliases = std::optional<std::vector<std::string>>;

// Swaps the process-wide log sink for an in-memory one during each test. The old sink is kept and
// put back in TearDown, which also runs after a failed assertion, so later tests do not log into
// this fixture's sink.
class CustomVocabularyContextTest : public ::testing::Test {
protected:
    void SetUp() override { previousSink = platform::log::setSink(sink); }
    void TearDown() override { platform::log::setSink(previousSink); }

    // Binary mode keeps "\r\n" and invalid bytes exactly as given. The temporary stream closes at
    // the end of its statement, so the file is complete before its path is returned. Calls with
    // the same name overwrite the earlier file.
    std::filesystem::path write(const std::string& contents, const std::string& name = "vocabulary.txt") {
        const auto file = folder / name;
        std::ofstream(file, std::ios::binary) << contents;
        return file;
    }

    // Filtering by category keeps unrelated log lines out of the exact list comparisons.
    std::vector<std::string> warnings() const {
        std::vector<std::string> messages;
        for (const auto& entry : sink->entries()) {
            if (entry.category == "CustomVocabulary") messages.push_back(entry.message);
        }
        return messages;
    }

    testsupport::TemporaryDirectory folder;
    std::shared_ptr<platform::log::MemoryLogSink> sink = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink;
};

TEST(CustomVocabularyTerm, DerivesLowercaseAndClampsSimilarity) {
    // Out-of-range similarities move to the nearest bound, NaN becomes 0, and an absent value
    // stays absent rather than becoming a number.
    const std::pair<std::optional<float>, std::optional<float>> cases[] = {
        {1.7f, 1.0f}, {-0.2f, 0.0f}, {NAN, 0.0f}, {0.6f, 0.6f}, {std::nullopt, std::nullopt}};
    for (const auto& [given, kept] : cases) {
        // The literal is split before the final "e" because a hex escape takes as many hex digits
        // as it can, and "e" is one.
        const CustomVocabularyTerm term("\xC3\x84RGER Stra\xC3\x9F" "e", std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, given);
        EXPECT_EQ(term.minSimilarity(), kept);
        EXPECT_EQ(term.textLowercased(), "\xC3\xA4rger stra\xC3\x9F" "e");
    }
}

TEST(CustomVocabularyTerm, JSONRoundTripWritesOnlyPresentKeys) {
    const CustomVocabularyTerm full("Velodrin", 2.5f, std::vector<std::string>{"velo drin"}, std::vector<std::int64_t>{1, 2},
                                    std::vector<std::int64_t>{3}, 0.52f);
    const auto written = full.toJSON();
    // The lowercase form is derived from the text, so it is left out of the JSON and rebuilt on
    // reading.
    EXPECT_FALSE(written.contains("textLowercased"));
    // The float is written in its short decimal form. Widened to double it would print as
    // 0.5199999..., and the document would no longer show the value that was set.
    EXPECT_EQ(written.at("minSimilarity").dump(), "0.52");
    EXPECT_EQ(CustomVocabularyTerm::fromJSON(written), full);

    const auto bare = CustomVocabularyTerm("x").toJSON();
    EXPECT_EQ(bare, nlohmann::json({{"text", "x"}}));
    // A null counts as an absent key, unknown keys are ignored, and the similarity of 3 is clamped
    // to 1 on this path too.
    const auto withNulls = CustomVocabularyTerm::fromJSON(
        nlohmann::json::parse(R"({"text":"y","weight":null,"aliases":null,"minSimilarity":3,"unknown":[1]})"));
    EXPECT_EQ(withNulls, CustomVocabularyTerm("y", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.0f));
}

TEST(CustomVocabularyTerm, WrongTypesAndMissingTextFailTheRead) {
    // Optional keys may be missing but not mistyped: a fractional token id or a numeric string
    // fails the read, as does a document that is not an object.
    for (const char* document : {R"({"weight":1})", R"({"text":3})", R"({"text":"a","aliases":"b"})",
                                 R"({"text":"a","tokenIds":[1.5]})", R"({"text":"a","minSimilarity":"0.5"})", "[]"}) {
        EXPECT_THROW(CustomVocabularyTerm::fromJSON(nlohmann::json::parse(document)),
                     platform::foundation::DecodingError)
            << document;
    }
}

TEST_F(CustomVocabularyContextTest, JSONFileSanitisesTermsAndLogsWarnings) {
    // Eight terms go in and seven come out, because the lone tab is empty once control characters
    // are removed. Each entry exercises one rule: accents and digits only warn, an inner tab is
    // removed, and outer spaces are kept in JSON.
    const auto file = write(nlohmann::json({{"terms",
                                             {{{"text", "Caf\xC3\xA9"}},
                                              {{"text", "A1"}},
                                              {{"text", "\t"}},
                                              {{"text", "Foo\tBar"}},
                                              {{"text", " spaced "}},
                                              {{"text", "Kubernetes"}, {"aliases", nlohmann::json::array()}},
                                              {{"text", "Velodrin"}, {"aliases", {"\n"}}},
                                              {{"text", "Nemo"}, {"aliases", {"ne\tmo\x01", "", "nemo"}}}}},
                                            {"alpha", 0.7}})
                                .dump(),
                            "vocabulary.json");
    const auto context = CustomVocabularyContext::load(file);

    std::vector<std::string> texts;
    for (const auto& term : context.terms) texts.push_back(term.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"Caf\xC3\xA9", "A1", "FooBar", " spaced ", "Kubernetes", "Velodrin", "Nemo"}));
    // An empty alias list and a list whose aliases all vanish both end up as no aliases, not as an
    // empty vector.
    EXPECT_EQ(context.terms[4].aliases(), Aliases());
    EXPECT_EQ(context.terms[5].aliases(), Aliases());
    // Tabs are removed but the byte 0x01 stays, and the empty alias is dropped. The cleaned alias
    // is not merged with its neighbour "nemo".
    EXPECT_EQ(context.terms[6].aliases(), Aliases(std::vector<std::string>{"nemo\x01", "nemo"}));
    EXPECT_FLOAT_EQ(context.alpha, 0.7f);
    EXPECT_FLOAT_EQ(context.minCtcScore, -12.0f);

    // Warnings quote the text before cleaning and join several findings for one term into one
    // message. The tab-only term logs twice, once for its content and once for being skipped.
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Term 'Caf\xC3\xA9': contains diacritics - consider adding ASCII alias",
                              "Term 'A1': contains numbers, contains unusual characters",
                              "Term '\t': contains control characters",
                              "Term '\t' is empty after sanitization, skipping",
                              "Term 'Foo\tBar': contains control characters",
                          }));
}

TEST_F(CustomVocabularyContextTest, JSONDocumentDefaultsAndFailures) {
    const auto empty = CustomVocabularyContext::load(write(R"({"terms": []})", "v.json"));
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_FLOAT_EQ(empty.alpha, 0.5f);
    EXPECT_FLOAT_EQ(empty.minCtcScore, -12.0f);
    EXPECT_FLOAT_EQ(empty.minSimilarity, 0.52f);
    EXPECT_FLOAT_EQ(empty.minCombinedConfidence, 0.54f);
    EXPECT_EQ(empty.minTermLength, 3);

    // "terms" is required even when other keys are present, and an integer field rejects a
    // fraction.
    EXPECT_THROW(CustomVocabularyContext::load(write(R"({"alpha": 1})", "a.json")), platform::foundation::DecodingError);
    EXPECT_THROW(CustomVocabularyContext::load(write(R"({"terms": [], "minTermLength": 2.5})", "b.json")),
                 platform::foundation::DecodingError);
    // Broken syntax surfaces as the JSON library's own parse error, distinct from the
    // DecodingError for well-formed JSON of the wrong shape.
    EXPECT_THROW(CustomVocabularyContext::load(write(R"({"terms": [)", "c.json")), nlohmann::json::parse_error);
    EXPECT_THROW(CustomVocabularyContext::load(folder / "missing.json"), std::filesystem::filesystem_error);
}

TEST_F(CustomVocabularyContextTest, SimpleFormatLines) {
    // The lines cover comments, trimming, blank aliases and separators. A "#" counts only at the
    // start of a line, the first colon splits term from aliases ("a:b:c" gives "a" with "b:c"),
    // and a comma without a colon belongs to the term. Lines with no text before the colon are
    // skipped. Vertical tab, form feed, U+2028, U+0085 and a bare carriage return end a line as
    // well.
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(write(
        "# comment\n"
        "  Velodrin: vello drin, velo drin ,, \r\n"
        "term # note\n"
        ":\n"
        ": only aliases\n"
        "term:\n"
        "a:b:c\x0B"
        "a, b\x0C"
        "\t\n"
        "x\xE2\x80\xA8y\xC2\x85z\r"
        "Foo\x01\tBar: al\tias, \x01\n"));
    struct Expected {
        std::string text;
        Aliases aliases;
    };
    const std::vector<Expected> expected = {
        {"Velodrin", std::vector<std::string>{"vello drin", "velo drin"}},
        {"term # note", std::nullopt},
        {"term", std::nullopt},
        {"a", std::vector<std::string>{"b:c"}},
        {"a, b", std::nullopt},
        {"x", std::nullopt},
        {"y", std::nullopt},
        {"z", std::nullopt},
        {"Foo\x01" "Bar", std::vector<std::string>{"alias", "\x01"}},
    };
    // An assertion rather than an expectation, since the loop below would index past the end of a
    // shorter list.
    ASSERT_EQ(context.terms.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(context.terms[i].text(), expected[i].text) << i;
        EXPECT_EQ(context.terms[i].aliases(), expected[i].aliases) << i;
        // This format has no place for a weight, so terms get 10 by default, and the other
        // optional fields stay unset.
        EXPECT_EQ(context.terms[i].weight(), 10.0f);
        EXPECT_FALSE(context.terms[i].ctcTokenIds() || context.terms[i].tokenIds() || context.terms[i].minSimilarity());
    }
    EXPECT_FLOAT_EQ(context.minSimilarity, 0.52f);
    EXPECT_TRUE(warnings().empty());
    // Bytes that are not valid UTF-8 fail the whole file, even though the first line is fine.
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(write("ok\n\xFF\xFE\n")), platform::foundation::CocoaError);
}

TEST_F(CustomVocabularyContextTest, FormatIsChosenByTheFirstByteAfterBlanksAndByteOrderMark) {
    const std::string json = R"({"terms": [{"text": "Kubernetes"}]})";
    // An opening brace selects JSON; anything else is read as lines, so "[1]" becomes a term of
    // that name. The byte order mark must also be stripped for plain text, or it would stick to
    // "Kubernetes".
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {json, {"Kubernetes"}},
        {"\n\r\t  " + json, {"Kubernetes"}},
        {"\xEF\xBB\xBF" + json, {"Kubernetes"}},
        {"\xEF\xBB\xBF" "Kubernetes\nHelm", {"Kubernetes", "Helm"}},
        {"", {}},
        {" \n", {}},
        {"[1]", {"[1]"}},
    };
    for (const auto& [contents, texts] : cases) {
        const auto context = CustomVocabularyContext::loadVocabularyFile(write(contents));
        std::vector<std::string> loaded;
        for (const auto& term : context.terms) loaded.push_back(term.text());
        EXPECT_EQ(loaded, texts) << contents;
    }
}

TEST(CustomVocabularyConfig, WritesPresentKeysAndReadsThemBack) {
    CustomVocabularyConfig config;
    config.terms.emplace_back("a");
    config.minSimilarity = 0.6f;
    config.minTermLength = 4;
    const auto document = config.toJSON();
    // Unset fields leave no key. The comparison with 0.6 holds because the float is written as its
    // short decimal; a widened 0.6f would be about 0.60000002.
    EXPECT_EQ(document, nlohmann::json::parse(R"({"terms":[{"text":"a"}],"minSimilarity":0.6,"minTermLength":4})"));
    const auto read = CustomVocabularyConfig::fromJSON(document);
    EXPECT_EQ(read.terms, config.terms);
    EXPECT_EQ(read.minSimilarity, 0.6f);
    EXPECT_EQ(read.minTermLength, 4);
    EXPECT_FALSE(read.alpha);
}

TEST_F(CustomVocabularyContextTest, DamagedFilesFailCleanlyOrLoad) {
    const std::string seeds[] = {
        R"({"terms":[{"text":"Caf\u00e9","aliases":["cafe"],"weight":2,"ctcTokenIds":[1,2],"minSimilarity":0.7}],"alpha":0.4,"minTermLength":2})",
        "# comment\nVelodrin: vello drin, velo drin\nA1\nFoo\tBar:x\n",
    };
    // A fixed seed makes the same 300 inputs appear on each run, so a failing round can be
    // repeated. Even rounds damage the JSON seed, odd rounds the text one.
    std::mt19937 random(46);
    for (int round = 0; round < 300; ++round) {
        auto bytes = seeds[round % 2];
        const int edits = 1 + static_cast<int>(random() % 4);
        // Earlier erasures may leave nothing, and the empty check keeps the modulo below from
        // dividing by zero.
        for (int edit = 0; edit < edits && !bytes.empty(); ++edit) {
            const size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0: bytes[at] = static_cast<char>(random() % 256); break;
                // The length may run past the end; erase stops at the last byte.
                case 1: bytes.erase(at, 1 + random() % 3); break;
                default: bytes.insert(at, 1, static_cast<char>(random() % 256)); break;
            }
        }
        try {
            const auto context = CustomVocabularyContext::loadVocabularyFile(write(bytes));
            for (const auto& term : context.terms) {
                EXPECT_FALSE(term.text().empty());
                if (term.minSimilarity()) {
                    // NaN fails both comparisons, so this also rules out a NaN that slipped past
                    // clamping.
                    EXPECT_TRUE(*term.minSimilarity() >= 0 && *term.minSimilarity() <= 1);
                }
            }
        } catch (const nlohmann::json::exception&) {
        } catch (const platform::foundation::DecodingError&) {
        } catch (const platform::foundation::CocoaError&) {
        }
    }
}

}  // namespace
}  // namespace sonavox
