/*
 * Checks how Mandarin characters become BERT token ids and how a polyphone model's scores become
 * one bopomofo reading per requested character, with no trained network involved. The tokenizer
 * tests fix the id layout that the model tests then rely on: token ids from vocabText feed a
 * scripted CoreML model, whose scores depend on the id at the target position. The catalog
 * supplies the candidate labels that those scores are compared over. The scripted model shares its
 * settings and its log of target positions with the test body, so a test can change its behaviour
 * between calls.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2pwModel.hpp"

#include <gtest/gtest.h>

#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/MecabDictionaryFiles.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace coreml = platform::coreml;
using DataType = coreml::MLMultiArrayDataType;
using Ids = std::vector<std::int32_t>;
using Readings = std::map<int, std::string>;

const char* const vocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n银\n";

// Turns the outcome of a parse into a string so tests can compare whole messages. Just LoadError
// is caught; another exception type escapes and fails the test.
std::string tokenizerFailure(std::string_view text) {
    try {
        MandarinBertTokenizer::parse(text);
    } catch (const MandarinBertTokenizer::LoadError& error) {
        return error.what();
    }
    return "parsed";
}

TEST(MandarinBertTokenizer, IdsAreLineNumbers) {
    const auto tokenizer = MandarinBertTokenizer::parse(vocabText);
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.unkId(), 1);
    EXPECT_EQ(tokenizer.clsId(), 2);
    EXPECT_EQ(tokenizer.sepId(), 3);
    EXPECT_EQ(tokenizer.vocab().at("银"), 6);
    // The newline after the last entry adds no empty token; otherwise the size would be 8.
    EXPECT_EQ(tokenizer.vocab().size(), 7U);

    // CR LF and CR end lines; an empty line inside is the empty token; the last of a repeat counts.
    const auto crlf = MandarinBertTokenizer::parse("[CLS]\r\n[SEP]\r[PAD]\n\n[UNK]\r\n[CLS]\r\n");
    EXPECT_EQ(crlf.clsId(), 5);
    EXPECT_EQ(crlf.sepId(), 1);
    EXPECT_EQ(crlf.vocab().at(""), 3);
    EXPECT_EQ(crlf.vocab().size(), 5U);

    // With several tokens absent the message names one: an empty vocabulary reports [CLS], and one
    // lacking both [SEP] and [PAD] reports [SEP].
    EXPECT_EQ(tokenizerFailure(""), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(tokenizerFailure("[UNK]\n[CLS]\n"), "BERT vocab is missing required special token '[SEP]'");
    EXPECT_EQ(tokenizerFailure("[UNK]\n[SEP]\n[CLS]\n"), "BERT vocab is missing required special token '[PAD]'");
    EXPECT_EQ(tokenizerFailure("[PAD]\n[SEP]\n[CLS]\n"), "BERT vocab is missing required special token '[UNK]'");

    testsupport::TemporaryDirectory folder;
    testsupport::writeMecabFile(folder / "vocab.txt", vocabText);
    EXPECT_EQ(MandarinBertTokenizer::load(folder / "vocab.txt").vocab(), tokenizer.vocab());
    // The byte FF is not valid UTF-8, so reading the file fails with CocoaError before the missing
    // [SEP] could raise a LoadError.
    testsupport::writeMecabFile(folder / "vocab.txt", "[CLS]\n\xFF\n");
    EXPECT_THROW(MandarinBertTokenizer::load(folder / "vocab.txt"), platform::foundation::CocoaError);
}

TEST(MandarinBertTokenizer, EncodesOneTokenPerCharacterInAWindow) {
    const auto tokenizer = MandarinBertTokenizer::parse(vocabText);
    // The window of 8 holds [CLS], three characters, [SEP] and three pads. The unlisted "x" takes
    // the [UNK] id 1, and the mask is 1 for the five real tokens. Character i sits at token
    // position i + 1 because [CLS] comes first.
    const auto three = tokenizer.encode({"行", "x", "长"}, 8);
    EXPECT_EQ(three, (MandarinBertTokenizer::Encoded{
                         {2, 4, 1, 5, 3, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0}, Ids(8, 0), {1, 2, 3}}));
    // [CLS] and [SEP] take two of the 8 places, so the last four of the ten characters are dropped
    // and get no token position.
    const auto ten = tokenizer.encode(std::vector<std::string>(10, "银"), 8);
    EXPECT_EQ(ten.inputIds, (Ids{2, 6, 6, 6, 6, 6, 6, 3}));
    EXPECT_EQ(ten.attentionMask, Ids(8, 1));
    EXPECT_EQ(ten.tokenPositionForChar, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Two is the smallest window, just enough for [CLS] and [SEP]; a window of 1 breaks the
    // precondition and ends the process.
    EXPECT_EQ(tokenizer.encode({}, 2).inputIds, (Ids{2, 3}));
    EXPECT_DEATH(tokenizer.encode({"行"}, 1), "precondition failed");
}

// The stand-in model favours label (token id of the target) mod 4 with 10; other labels score -index.
struct StandInModel {
    std::vector<std::int32_t> targetPositions;
    DataType logitsType = DataType::float32;
    std::vector<std::int64_t> logitsShape{1, 4};
    bool withLogits = true;
    bool fails = false;

    // The script captures this, so the struct must stay in place and outlive the returned model.
    // In exchange, fields changed after the model is built take effect at its next prediction.
    std::shared_ptr<coreml::MLModel> model() {
        return testsupport::FixtureModel("g2pw")
            .input("input_ids", DataType::int32, {1, 8})
            .input("attention_mask", DataType::int32, {1, 8})
            .input("token_type_ids", DataType::int32, {1, 8})
            .input("target_position", DataType::int32, {1})
            .output("logits", DataType::float32, {1, 4})
            .scripted([this](const testsupport::FixtureModel::Features& inputs, coreml::MLState*) {
                if (fails) throw std::runtime_error("the model failed");
                const auto ids = inputs.at("input_ids").multiArrayValue();
                const auto target = static_cast<std::int32_t>(inputs.at("target_position").multiArrayValue()->get(0));
                // Recorded before the logits are built, so a run is logged even when it returns no
                // output.
                targetPositions.push_back(target);
                testsupport::FixtureModel::Features outputs;
                if (!withLogits) return outputs;
                auto logits = std::make_shared<coreml::MLMultiArray>(logitsShape, logitsType);
                // The target is a token position, already shifted past [CLS], so it indexes the
                // ids directly: 行 has id 4 and favours label 0.
                const auto favoured = static_cast<std::int64_t>(ids->get(target)) % 4;
                // Writes by flat index, so the scores keep their order whatever the shape.
                for (std::int64_t label = 0; label < logits->count(); ++label) logits->set(label, label == favoured ? 10 : -label);
                outputs.emplace("logits", logits);
                return outputs;
            });
    }
};

// Labels in scalar order: ㄏㄤˊ 0, ㄒㄧㄥˊ 1, ㄓㄤˇ 2, ㄔㄤˊ 3. 行 (id 4) favours 0, 长 (id 5) favours 1.
MandarinPolyphoneCatalog catalog() { return MandarinPolyphoneCatalog("行 ㄒㄧㄥˊ\n行 ㄏㄤˊ\n长 ㄓㄤˇ\n长 ㄔㄤˊ\n"); }

TEST(MandarinG2pwModel, PicksTheBestScoredCandidateOfEachTarget) {
    StandInModel standIn;
    MandarinG2pwModel g2pw(standIn.model(), MandarinBertTokenizer::parse(vocabText), catalog(), 8);
    // For 长 the favoured label 1 is not one of its candidates 2 and 3. Those score -2 and -3, so
    // label 2 wins, which shows that the choice is made among the candidates and not over all
    // labels.
    const std::vector<std::string> chars{"银", "行", "长", "好", "行", "行", "行", "行"};
    // 银 and 好 have no candidates; -1 and 8 lie outside; 7 lies past the window of 6 characters.
    EXPECT_EQ(g2pw.disambiguate(chars, {0, 1, 2, 3, -1, 8, 7, 5}), (Readings{{1, "ㄏㄤˊ"}, {2, "ㄓㄤˇ"}, {5, "ㄏㄤˊ"}}));
    // One prediction runs per accepted target, in request order: characters 1, 2 and 5 sit at
    // token positions 2, 3 and 6. Rejected targets never reach the model.
    EXPECT_EQ(standIn.targetPositions, (std::vector<std::int32_t>{2, 3, 6}));
    EXPECT_TRUE(g2pw.disambiguate(chars, {}).empty());
    EXPECT_EQ(standIn.targetPositions.size(), 3U);

    // Logits of another type and shape are read flat in memory order.
    standIn.logitsType = DataType::float64;
    standIn.logitsShape = {2, 2};
    EXPECT_EQ(g2pw.disambiguate(chars, {1}), (Readings{{1, "ㄏㄤˊ"}}));
    standIn.logitsType = DataType::int32;
    EXPECT_EQ(g2pw.disambiguate(chars, {2}), (Readings{{2, "ㄓㄤˇ"}}));
    // Candidates outside the scores are ignored; with none inside, the first candidate stands.
    standIn.logitsShape = {1, 1};
    // A single score covers label 0 alone. 行 has candidates 1 and 0, so 0 wins; 长 has 2 and 3,
    // both outside, so its first one stands.
    EXPECT_EQ(g2pw.disambiguate(chars, {1, 2}), (Readings{{1, "ㄏㄤˊ"}, {2, "ㄓㄤˇ"}}));
    standIn.logitsShape = {0};
    // With no scores at all, 行 falls back to label 1, the reading on its first catalog line, and
    // not to the lowest label.
    EXPECT_EQ(g2pw.disambiguate(chars, {1}), (Readings{{1, "ㄒㄧㄥˊ"}}));
}

TEST(MandarinG2pwModel, PredictionFailuresEndTheCall) {
    StandInModel standIn;
    standIn.withLogits = false;
    MandarinG2pwModel g2pw(standIn.model(), MandarinBertTokenizer::parse(vocabText), catalog(), 8);
    try {
        g2pw.disambiguate({"行"}, {0});
        ADD_FAILURE() << "no error";
    } catch (const MandarinG2pwModel::InferenceError& error) {
        // A missing output has its own error type, while an exception thrown by the model itself
        // comes out below as the std::runtime_error it was.
        EXPECT_STREQ(error.what(), "g2pW model output 'logits' is missing");
    }
    standIn.withLogits = true;
    standIn.fails = true;
    EXPECT_THROW(g2pw.disambiguate({"行"}, {0}), std::runtime_error);
}

}  // namespace
}  // namespace sonavox
