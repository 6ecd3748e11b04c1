/*
 * Runs Mandarin text through the whole path to phonemes: normalising, splitting into segments,
 * choosing readings, tone sandhi, erhua and encoding. Custom entries are tried before dictionary
 * phrases, and single characters take the dictionary's first reading unless a polyphone model
 * supplies one. A small dictionary and a scripted model make each choice visible in the output,
 * and a log sink kept in memory shows the warnings.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2P.hpp"

#include <gtest/gtest.h>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

namespace coreml = platform::coreml;
using DataType = coreml::MLMultiArrayDataType;

// The readings are picked for the cases below. 行 lists xíng first, while the phrase 银行 says háng,
// so the output tells which source was used. 嗯 has a reading that can't be encoded, and 空 has an
// empty list.
MandarinPinyinDict dictionary() {
    return MandarinPinyinDict(
        {{"你好", {"nǐ", "hǎo"}}, {"银行", {"yín", "háng"}}, {"花儿", {"huā", "ér"}}},
        {{U'好', {"hǎo", "hào"}}, {U'你', {"nǐ"}}, {U'行', {"xíng", "háng"}}, {U'儿', {"ér"}}, {U'二', {"èr"}},
         {U'十', {"shí"}}, {U'花', {"huā"}}, {U'银', {"yín"}}, {U'嗯', {"ǹg"}}, {U'空', {}}, {U'而', {"ér"}}, {U'然', {"rán"}}});
}

std::string failure(const MandarinG2P& g2p, std::string_view text) {
    try {
        g2p.phonemize(text);
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::inputProcessingFailed);
        return error.what();
    }
    return "phonemized";
}

// A stand-in g2pW model that favours ㄏㄤˊ for 行 and ㄏㄠˋ for 好 and counts its predictions.
struct StandIn {
    // Counts completed predictions only, since a failing call throws before the increment.
    int predictions = 0;
    bool fails = false;

    // The script captures this, so the object must stay in place and outlive the model. In return,
    // a test can set fails after the model has been built.
    std::shared_ptr<MandarinG2pwModel> model() {
        auto scripted = testsupport::FixtureModel("g2pw")
                            .input("input_ids", DataType::int32, {1, 16})
                            .input("attention_mask", DataType::int32, {1, 16})
                            .input("token_type_ids", DataType::int32, {1, 16})
                            .input("target_position", DataType::int32, {1})
                            .output("logits", DataType::float32, {1, 4})
                            .scripted([this](const testsupport::FixtureModel::Features&, coreml::MLState*) {
                                if (fails) throw std::runtime_error("no device");
                                ++predictions;
                                // Both favoured labels get the same score on every call, whatever
                                // the character. The right answer therefore depends on comparing
                                // only the labels of the target character: index 1 wins for 好 and
                                // index 2 for 行.
                                auto logits = std::make_shared<coreml::MLMultiArray>(std::vector<std::int64_t>{1, 4}, DataType::float32);
                                logits->set(1, 5);  // ㄏㄠˋ
                                logits->set(2, 5);  // ㄏㄤˊ
                                return testsupport::FixtureModel::Features{{"logits", logits}};
                            });
        return std::make_shared<MandarinG2pwModel>(
            scripted, MandarinBertTokenizer::parse("[PAD]\n[UNK]\n[CLS]\n[SEP]\n"),
            MandarinPolyphoneCatalog("好 ㄏㄠˇ\n好 ㄏㄠˋ\n行 ㄏㄤˊ\n行 ㄒㄧㄥˊ\n"), 16);
    }
};

class MandarinG2PTest : public ::testing::Test {
protected:
    // The sink is shared by the whole process, so the earlier one is kept and put back in
    // TearDown; otherwise later tests would go on logging into this fixture's sink.
    void SetUp() override { previousSink_ = platform::log::setSink(sink_); }
    void TearDown() override { platform::log::setSink(previousSink_); }

    std::vector<std::string> warnings() const {
        std::vector<std::string> messages;
        // Other components may write to the same sink, so only this category is kept.
        for (const auto& entry : sink_->entries()) {
            if (entry.category == "MandarinG2P") messages.push_back(entry.message);
        }
        return messages;
    }

    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
};

TEST_F(MandarinG2PTest, ReadsTextThroughDictionarySandhiAndErhua) {
    const MandarinG2P g2p(dictionary(), MandarinCustomLexicon::empty());
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"好", "ㄏㄠ3"},
        {"你好", "ㄋㄧ2ㄏㄠ3"},                 // two third tones
        {"好好", "ㄏㄠ2ㄏㄠ3"},                 // across single characters too
        {"好\u3000 \u3000好", "ㄏㄠ3 ㄏㄠ3"},    // one space, which stops sandhi
        {"\u3000好\n", "ㄏㄠ3"},
        {"好AI好", "ㄏㄠ3AIㄏㄠ3"},
        {"好，好。", "ㄏㄠ3,ㄏㄠ3."},
        {"「好」！", "“ㄏㄠ3”!"},
        {"行", "ㄒ应2"},                        // the first reading without g2pW
        {"银行", "阴2ㄏㄤ2"},
        {"花儿", "ㄏ穵ㄦ1"},                    // 儿 is an r suffix
        {"好儿", "ㄏㄠㄦ3"},
        {"十二", "ㄕ十2ㄦ4"},                   // 二 is not
        {"然而", "ㄖㄢ2ㄦ2"},
        {"12", "ㄕ十2ㄦ4"},                     // numbers come as numerals
        {"丂好", "丂ㄏㄠ3"},                   // a character without reading is copied
        {"空好", "空ㄏㄠ3"},
        {"嗯好", "ㄏㄠ3"},                     // an untranslatable syllable is dropped
    };
    for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
    // Checked before the failing inputs below, so the list covers the table's texts alone: one
    // dropped syllable, one warning.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Mandarin G2P dropped untranslatable syllable 'ng4'"});

    EXPECT_EQ(failure(g2p, ""), "DozidiZuz input processing failed: (empty input)");
    // White space alone counts as empty input. The message after it quotes the text as given, with
    // its outer spaces, not the normalised form.
    EXPECT_EQ(failure(g2p, " \u3000\n\t"), "DozidiZuz input processing failed: (empty input)");
    EXPECT_EQ(failure(g2p, " 嗯 "), "DozidiZuz input processing failed: Mandarin G2P produced no phonemes for input ' 嗯 '");
}

// The entries are chosen to disagree with the dictionary, so each result shows who supplied the
// reading: 银行 gives xing2 from the entry against háng from the phrase.
TEST_F(MandarinG2PTest, CustomEntriesComeFirstAndKeepTheirPlace) {
    MandarinG2P g2p(dictionary(), MandarinCustomLexicon::parse("银行 yin2 xing2\n行 @ㄏㄤ2\n儿歌 er2 @ㄍㄜ1\n好儿 hao3 er5\nA x1\n"));
    EXPECT_EQ(g2p.phonemize("银行"), "阴2ㄒ应2");          // before the phrase
    EXPECT_EQ(g2p.phonemize("你好银行"), "ㄋㄧ2ㄏㄠ3阴2ㄒ应2");  // the phrase, then the entry
    EXPECT_EQ(g2p.phonemize("好好行"), "ㄏㄠ2ㄏㄠ3ㄏㄤ2");     // waiting characters first; bopomofo verbatim
    // A lexicon "er" is an r suffix, also of the dictionary syllable before it.
    EXPECT_EQ(g2p.phonemize("好儿"), "ㄏㄠㄦ3");
    // The entry's first token, er2, merges into the 你 before it. Its own tone is lost and 你 keeps
    // 3, giving ㄋㄧㄦ3, while the second token follows verbatim.
    EXPECT_EQ(g2p.phonemize("你儿歌"), "ㄋㄧㄦ3ㄍㄜ1");
    EXPECT_EQ(g2p.phonemize("A"), "A");                    // an entry starting with ASCII never matches
    g2p.setCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.phonemize("银行"), "阴2ㄏㄤ2");
}

TEST_F(MandarinG2PTest, PolyphonesTakeTheModelsReadingUntouched) {
    StandIn standIn;
    const MandarinG2P g2p(dictionary(), std::nullopt, standIn.model());
    // 好 reads ㄏㄠ4 from the model, and no sandhi crosses it; phrase characters are no targets.
    EXPECT_EQ(g2p.phonemize("你好"), "ㄋㄧ2ㄏㄠ3");
    EXPECT_EQ(standIn.predictions, 0);
    // 儿 stays a syllable of its own, ㄦ2, because a reading from the model takes no r suffix. It
    // isn't in the polyphone catalog either, so only 好 and 行 are predicted, which makes two.
    EXPECT_EQ(g2p.phonemize("你 好行儿"), "ㄋㄧ3 ㄏㄠ4ㄏㄤ2ㄦ2");
    EXPECT_EQ(standIn.predictions, 2);

    const auto result = g2p.segment({"银", "行", "好", "行"});
    // Each target pairs a segment index with a character index. They drift apart after a phrase:
    // 银行 is segment 0 but covers characters 0 and 1, so 好 is segment 1 at character 2.
    EXPECT_EQ(result.targets, (std::vector<MandarinG2P::PolyphoneTarget>{{1, 2}, {2, 3}}));
    EXPECT_EQ(result.segments.front(), (MandarinG2P::Segment{MandarinG2P::Pinyin{{"yín", "háng"}, 2, {"银", "行"}}}));

    standIn.fails = true;
    // A failing model doesn't fail the call: 行 falls back to the dictionary's first reading, xíng,
    // and a warning is logged.
    EXPECT_EQ(g2p.phonemize("行"), "ㄒ应2");
    EXPECT_EQ(warnings(), std::vector<std::string>{"g2pW disambiguation failed (no device) \u2014 falling back to dict pick"});
}

TEST_F(MandarinG2PTest, HanziRunsAreCutByTheHmm) {
    // Every run is one word: begin, middles, end.
    constexpr double no = -1e30;
    // The value -1e30 practically forbids a step, so a run can only start in the begin state, and
    // from there must go on to a middle or an end.
    const MandarinJiebaHmmTables tables({0, no, no, no}, {{{no, 0, 0, no}, {no, 0, 0, no}, {0, no, no, 0}, {0, no, no, 0}}}, {});
    StandIn standIn;
    const MandarinG2P g2p(dictionary(), MandarinJiebaHmm(tables), standIn.model());
    const auto result = g2p.segment({"银", "行", "好", "行", "空", "A"});
    EXPECT_EQ(result.targets, (std::vector<MandarinG2P::PolyphoneTarget>{{1, 2}, {2, 3}}));
    // The run isn't in the dictionary as a whole, so it still breaks into the phrase 银行 and the
    // single characters 好, 行 and 空; A makes the fifth segment. The targets are the same as without
    // the HMM.
    EXPECT_EQ(result.segments.size(), 5U);
    EXPECT_EQ(g2p.phonemize("银行好行"), "阴2ㄏㄤ2ㄏㄠ4ㄏㄤ2");
}

TEST(MandarinG2PText, NormalisesAndRecognisesHanzi) {
    // Each run of white space, U+3000 and line breaks included, shrinks to one space, and the ends
    // are trimmed. Corner brackets become curly quotes, and 、 becomes a comma like ，.
    EXPECT_EQ(MandarinG2P::normalizeText("  你，好、吗。！？；：（）／「」『』\u3000\n a  b\t"), "你,好,吗.!?;:()/“”“” a b");
    // One hanzi anywhere is enough, as in "abc 中". Several values sit on range edges: U+2FA1F and
    // U+3134F count, while U+2FA20 and U+31350 in the list below don't.
    for (const auto* text : {"中", "\u3400", "\uF900", "\U00020000", "\U0002FA1F", "\U00030000", "\U0003134F", "〇", "abc 中"}) {
        EXPECT_TRUE(MandarinG2P::looksLikeHanzi(text)) << text;
    }
    for (const auto* text : {"", "abc", "\u4DC0", "\uFB00", "\U0002FA20", "\U00031350", "ひらがな", "\u3006"}) {
        EXPECT_FALSE(MandarinG2P::looksLikeHanzi(text)) << text;
    }
}

}  // namespace
}  // namespace sonavox
