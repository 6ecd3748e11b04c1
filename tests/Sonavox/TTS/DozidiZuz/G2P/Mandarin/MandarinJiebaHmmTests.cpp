/*
 * Checks the binary tables of a four-state word segmenter and the Viterbi-style decoding built on
 * them. Byte strings are assembled by hand for the parser, then tables built from doubles are
 * encoded and read back. The decoding tests use small tables whose best path can be worked out on
 * paper, and the last test compares whole cuts with Python's jieba, using tables its script leaves
 * in a shared folder. The four values of a row stand for begin, middle, end and single, in that
 * order.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "tests/support/CommandOutput.hpp"
#include "tests/support/MecabDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

using Words = std::vector<std::string>;
using Tables = MandarinJiebaHmmTables;

// Appends the four raw bytes of each float in host byte order, which is the layout the parser is
// fed here.
std::string floats(std::initializer_list<float> values) {
    std::string out;
    for (const float value : values) out.append(reinterpret_cast<const char*>(&value), 4);
    return out;
}

// A full emission record is 20 bytes: a 4-byte code point and four floats. An empty value list
// leaves just the 4-byte code point, which helps to build files of a wrong length.
std::string record(std::uint32_t codePoint, std::initializer_list<float> values) {
    return std::string(reinterpret_cast<const char*>(&codePoint), 4) + floats(values);
}

const std::string start = floats({-1, -2, -3, -4});
const std::string trans = floats({-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16});

// Returns the LoadError message, or "loaded" on success, so that one string comparison covers both
// outcomes.
std::string loadFailure(std::string_view startData, std::string_view transData, std::string_view emitData) {
    try {
        Tables tables(startData, transData, emitData);
    } catch (const Tables::LoadError& error) {
        return error.what();
    }
    return "loaded";
}

TEST(MandarinJiebaHmmTables, ParsesTheThreeFilesAndNamesEachProblem) {
    const Tables tables(start, trans, record(U'中', {-1.5F, -2.5F, -3.5F, -4.5F}) + record(U'中', {1, 2, 3, 4}) + record(U'𠀀', {0, 0, 0, -1}));
    EXPECT_EQ(tables.start(), (std::array<double, 4>{-1, -2, -3, -4}));
    // The 16 transitions are stored row by row, so row 2 holds values 8 to 11.
    EXPECT_EQ(tables.trans()[2], (Tables::Row{-9, -10, -11, -12}));
    EXPECT_EQ(tables.emit().size(), 2U);
    EXPECT_EQ(tables.emit().at("中"), (Tables::Row{1, 2, 3, 4}));  // the later record wins
    EXPECT_EQ(tables.emit().at("𠀀"), (Tables::Row{0, 0, 0, -1}));
    EXPECT_TRUE(Tables(start, trans, "").emit().empty());

    // The first and third rows break several files at once and fix the order of the checks: start,
    // then trans, then emit. The fourth has 4 + 17 = 21 emission bytes, no multiple of 20. The
    // others use surrogates or values above U+10FFFF, which are no Unicode scalars; the row with
    // U+DFFF shows that a valid first record does not end the checking.
    const struct {
        std::string start;
        std::string trans;
        std::string emit;
        std::string message;
    } cases[] = {
        {start.substr(0, 15), trans.substr(0, 63), "x", "Jieba HMM table start has size 15 bytes, expected 16"},
        {start + "x", trans, "", "Jieba HMM table start has size 17 bytes, expected 16"},
        {start, trans.substr(0, 63), "x", "Jieba HMM table trans has size 63 bytes, expected 64"},
        {start, trans, record(U'a', {}) + std::string(17, '\0'), "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {start, trans, record(0xD800, {0, 0, 0, 0}), "Jieba HMM table emit codepoint U+d800 is truncated"},
        {start, trans, record(U'a', {0, 0, 0, 0}) + record(0xDFFF, {0, 0, 0, 0}), "Jieba HMM table emit codepoint U+dfff is truncated"},
        {start, trans, record(0x110000, {0, 0, 0, 0}), "Jieba HMM table emit codepoint U+110000 is truncated"},
        {start, trans, record(0xFFFFFFFF, {0, 0, 0, 0}), "Jieba HMM table emit codepoint U+ffffffff is truncated"},
    };
    for (const auto& [startData, transData, emitData, message] : cases) {
        EXPECT_EQ(loadFailure(startData, transData, emitData), message);
    }
    // A row of three values given directly, not through a file, raises std::invalid_argument
    // instead of LoadError.
    EXPECT_THROW(Tables({}, {}, {{"中", {1, 2, 3}}}), std::invalid_argument);
}

TEST(MandarinJiebaHmmTables, EncodedFilesReadBackNarrowedAndByFirstScalar) {
    // Chosen to lose something in the file: 0.1 has no exact float, 1e-50 underflows to zero, and
    // a key of two scalars keeps just its first, "a".
    const Tables tables({0.1, -2, -3, -4}, {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 1e-50}}},
                        {{"b", {0.1, 0, 0, 0}}, {"a\u0301", {1, 1, 1, 1}}, {"𠀀", {2, 2, 2, 2}}, {"", {3, 3, 3, 3}}});
    const auto files = tables.encoded();
    EXPECT_EQ(files.start.size(), 16U);
    EXPECT_EQ(files.trans.size(), 64U);
    // Four keys give four records of 20 bytes.
    EXPECT_EQ(files.emit.size(), 80U);
    std::uint32_t firstCodePoint;
    std::memcpy(&firstCodePoint, files.emit.data(), 4);
    EXPECT_EQ(firstCodePoint, 0U);  // the empty key writes scalar 0, first in order
    const Tables read(files.start, files.trans, files.emit);
    // Reading widens the stored float back to double, so the result equals 0.1F and not 0.1.
    EXPECT_EQ(read.start()[0], static_cast<double>(0.1F));
    EXPECT_EQ(read.trans()[3][3], 0.0);
    EXPECT_EQ(read.emit().at("a"), (Tables::Row{1, 1, 1, 1}));
    EXPECT_EQ(read.emit().at("b")[0], static_cast<double>(0.1F));
    EXPECT_EQ(read.emit().at("𠀀"), (Tables::Row{2, 2, 2, 2}));
    // The empty key does not survive the round trip: its scalar 0 reads back as a string of one
    // NUL byte.
    EXPECT_EQ(read.emit().at(std::string(1, '\0')), (Tables::Row{3, 3, 3, 3}));
    // After one round trip the values are floats already and the keys single scalars, so encoding
    // again gives identical bytes.
    EXPECT_EQ(read.encoded().emit, files.emit);

    testsupport::TemporaryDirectory folder;
    testsupport::writeMecabFile(folder / "jieba_hmm_start.bin", files.start);
    testsupport::writeMecabFile(folder / "jieba_hmm_trans.bin", files.trans);
    // Two of the three files are present; loading must fail until the emission file is written
    // too.
    EXPECT_ANY_THROW(Tables::load(folder.path()));
    testsupport::writeMecabFile(folder / "jieba_hmm_emit.bin", files.emit);
    EXPECT_EQ(Tables::load(folder.path()).encoded().trans, files.trans);
}

TEST(MandarinJiebaHmm, DecodesTheMostProbableTags) {
    // Marks a forbidden step. It must dwarf the ordinary scores of -1 to -20, so that no sum of
    // those makes a forbidden path win.
    constexpr double no = -1e30;
    // One word or single characters, by the start and transition values alone: unknown characters.
    const auto hmm = [](std::array<double, 4> startValues, std::array<Tables::Row, 4> transValues) {
        return MandarinJiebaHmm(Tables(startValues, transValues, {}));
    };
    // Allows the legal successions alone, at equal cost: begin and middle lead to middle or end,
    // end and single lead to begin or single.
    const std::array<Tables::Row, 4> even{{{no, -1, -1, no}, {no, -1, -1, no}, {-1, no, no, -1}, {-1, no, no, -1}}};
    // Starting with begin costs 1e38, so single-single wins; the next line turns the costs round
    // and gets begin-end.
    EXPECT_EQ(hmm({-1e38, no, no, 0}, even).segment("甲乙"), (Words{"甲", "乙"}));
    EXPECT_EQ(hmm({0, no, no, -1e38}, even).segment("甲乙"), (Words{"甲乙"}));
    // Begin-middle-end and begin-end-single take the same two steps of -1, so it is the preference
    // for end at the last character that keeps the three together.
    EXPECT_EQ(hmm({0, no, no, -1e38}, even).segment("甲乙丙"), (Words{"甲乙丙"}));
    // Equal scores: end is preferred over single at the last character.
    EXPECT_EQ(hmm({0, no, no, 0}, {{{no, 0, 0, no}, {no, 0, 0, no}, {0, no, no, 0}, {0, no, no, 0}}}).segment("甲乙"), (Words{"甲乙"}));
    // A lone character comes out as one word even though no begin comes before it.
    EXPECT_EQ(hmm({0, 0, 0, 0}, even).segment("字"), (Words{"字"}));
    EXPECT_TRUE(hmm({0, 0, 0, 0}, even).segment("").empty());

    // Emissions choose: 大 begins, 学 ends, 的 stands alone.
    const MandarinJiebaHmm model(Tables({-1, no, no, -1}, even,
                                        {{"大", {-1, -20, -20, -20}}, {"学", {-20, -20, -1, -20}}, {"的", {-20, -20, -20, -1}},
                                         {"中", {-20, -1, -20, -20}}}));
    // The path single, begin, end, single costs 1 for the start, 4 for emissions and 3 for
    // transitions, -8 in all. Any other tagging takes in at least one -20 or a forbidden step.
    EXPECT_EQ(model.segment("的大学的"), (Words{"的", "大学", "的"}));
    // 中 scores best as middle, and middle may follow itself, so a word can grow past three
    // characters.
    EXPECT_EQ(model.segment("大中中学"), (Words{"大中中学"}));
    // The letter and its combining accent are decoded as one character, so no cut falls between
    // them.
    EXPECT_EQ(model.segment("e\u0301大学"), (Words{"e\u0301", "大学"}));
}

TEST(MandarinJiebaHmm, CutsLikeTheJiebaPackage) {
    if (!std::filesystem::exists("/usr/lib/python3/dist-packages/jieba/finalseg")) {
        GTEST_SKIP() << "Debian's python3-jieba is not installed";
    }
    testsupport::TemporaryDirectory folder;
    const auto script = testsupport::sourceFolder() / "tests/Sonavox/TTS/DozidiZuz/G2P/Mandarin/jieba_hmm_reference.py";
    // Must run before the load below: the script gets the temporary folder as its argument and
    // fills it with the table files, then prints the cases as JSON.
    const auto cases = nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string(), folder.path().string()}));
    const MandarinJiebaHmm hmm(Tables::load(folder.path()));
    // Stops a short or empty case list from passing the loop unnoticed.
    ASSERT_GE(cases.size(), 10U);
    for (const auto& item : cases) {
        const auto text = item["text"].get<std::string>();
        const auto expected = item["words"].get<Words>();
        EXPECT_EQ(hmm.segment(text), expected) << text;
    }
}

}  // namespace
}  // namespace sonavox
