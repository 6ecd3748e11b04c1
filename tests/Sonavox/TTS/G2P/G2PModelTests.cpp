/*
 * Tests turning a word into phonemes with a coded encoder and decoder pair written to a temporary
 * folder. The model loads its vocabulary and both networks on the first call that needs them, then
 * decodes greedily until the end id or a limit of 64 steps. The fixture captures the log and
 * clears the CI variable, because that variable changes what phonemize does when loading fails.
 * The tests cover decoding, the rules for vocabulary ids, and each way loading can fail.
 */
#include "Sonavox/TTS/G2P/G2PModel.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::CodedG2P;
using Kind = G2PModel::G2PModelError::Kind;
using Phonemes = std::optional<std::vector<std::string>>;

// The expected output when each letter is transcribed on its own, one phoneme per letter.
std::vector<std::string> phonemesOf(const std::string& letters) {
    std::vector<std::string> list;
    for (const char letter : letters) list.push_back(CodedG2P::englishPhoneme(letter));
    return list;
}

class G2PModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With CI set, phonemize returns nothing where these tests expect a load error, so the
        // runner's own setting must not leak in.
        environment_.unset("CI");
        // The sink is global, so the previous one is kept here and put back in TearDown.
        previous_ = platform::log::setSink(log_);
    }
    void TearDown() override { platform::log::setSink(previous_); }

    // Takes the model by reference, so a test can provoke several failures in turn on the same
    // object.
    G2PModel::G2PModelError loadFailure(G2PModel& model) {
        try {
            model.ensureModelsAvailable();
        } catch (const G2PModel::G2PModelError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return G2PModel::G2PModelError::encoderPredictionFailed();
    }

    testsupport::TemporaryDirectory folder_;
    testsupport::ScopedEnvironment environment_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(G2PModelTest, TranscribesGreedilyThroughTheCodedPair) {
    CodedG2P::writeEnglish(folder_.path());
    G2PModel model(folder_.path());
    EXPECT_EQ(model.phonemize("cab"), Phonemes(phonemesOf("cab")));
    // "é" has no grapheme id: the unknown id, dropped from the output.
    EXPECT_EQ(model.phonemize("c\u00e9d"), Phonemes(phonemesOf("cd")));
    // An empty word runs on [start, end] and decodes nothing.
    EXPECT_EQ(model.phonemize(""), std::nullopt);
    // Three words were read but each load message appears once: the vocabulary and models are kept
    // between calls.
    EXPECT_EQ(log_->messagesContaining("Loaded G2P vocab (26 graphemes, 26 phonemes)").size(), 1U);
    EXPECT_EQ(log_->messagesContaining("Loaded G2P CoreML models").size(), 1U);
}

TEST_F(G2PModelTest, DecoderVariants) {
    const struct {
        // The variants cover how decoding stops. A decoder that gives no end id is cut off at 64
        // phonemes, and a run that leaves no phoneme yields nullopt, not an empty list.
        CodedG2P::EnglishDecoder decoder;
        Phonemes expected;
    } table[] = {
        {CodedG2P::EnglishDecoder::neverEnds, std::vector<std::string>(64, CodedG2P::englishPhoneme('a'))},
        {CodedG2P::EnglishDecoder::zeroAndUnknown, phonemesOf("dog")},
        {CodedG2P::EnglishDecoder::endFirst, std::nullopt},
        {CodedG2P::EnglishDecoder::firstMaximum, std::vector<std::string>(64, CodedG2P::englishPhoneme('a'))},
        {CodedG2P::EnglishDecoder::emptyVocabulary, std::nullopt},
    };
    for (const auto& row : table) {
        // Each variant gets its own folder, so no row reads files left by the one before.
        const testsupport::TemporaryDirectory folder;
        CodedG2P::writeEnglish(folder.path(), row.decoder);
        G2PModel model(folder.path());
        EXPECT_EQ(model.phonemize("dog"), row.expected) << static_cast<int>(row.decoder);
    }
}

TEST_F(G2PModelTest, VocabularyRules) {
    CodedG2P::writeEnglish(folder_.path());
    // Ids of its own: "+5" reads as 5, the start, end and unknown ids move, 0 and the framing ids drop.
    std::ofstream(folder_ / "g2p_vocab.json")
        << R"({"grapheme_to_id": {"a": 4, "b": 1.0, "c": 31, "d": 2}, "id_to_phoneme": {"+4": "A", "1": "S",
               "31": "U", "2": "E", "0": "Z"}, "bos_token_id": 1, "eos_token_id": 30, "unk_token_id": 31})";
    // The vocabulary is replaced before the model exists, and loading waits for the first
    // phonemize call, so these ids are the ones used.
    G2PModel model(folder_.path());
    // "a" through "+4"; "c" (31) and the missing "z" are the unknown id, which never reaches the output.
    EXPECT_EQ(model.phonemize("acz"), Phonemes({"A"}));
    // 2 is no end id here: "d" is read, and the input ends with 30, which ends decoding.
    EXPECT_EQ(model.phonemize("da"), Phonemes({"E", "A"}));
    // The counts are of entries as read, so phonemes whose ids never reach the output (0, 1 and
    // 31) are included. "b" with 1.0 counts as a proper id as well.
    EXPECT_EQ(log_->messagesContaining("Loaded G2P vocab (4 graphemes, 5 phonemes)").size(), 1U);
}

TEST_F(G2PModelTest, LoadFailuresAndTheCIException) {
    G2PModel model(folder_.path());
    // The folder is empty, so the vocabulary is the first thing found missing; it is read before
    // the models.
    auto error = loadFailure(model);
    EXPECT_EQ(error.kind(), Kind::vocabLoadFailed);
    EXPECT_EQ(error.errorDescription(),
              "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (folder_ / "g2p_vocab.json").string());

    // In turn: not an object, a grapheme id that is text, a phoneme that is a number, and no
    // id_to_phoneme at all. They share one message.
    for (const char* structure : {"[]", R"({"grapheme_to_id": {"a": "x"}, "id_to_phoneme": {}})",
                                  R"({"grapheme_to_id": {}, "id_to_phoneme": {"4": 4}})", R"({"grapheme_to_id": {}})"}) {
        std::ofstream(folder_ / "g2p_vocab.json") << structure;
        EXPECT_EQ(loadFailure(model).errorDescription(), "Failed to load G2P g2p_vocab.json: invalid JSON structure")
            << structure;
    }
    // With a good vocabulary the same object gets further and stops at the encoder, so an earlier
    // failure is not remembered.
    std::ofstream(folder_ / "g2p_vocab.json") << CodedG2P::englishVocabularyJSON();
    error = loadFailure(model);
    EXPECT_EQ(error.errorDescription(), "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                                            (folder_ / "G2PEncoder.mlmodelc").string());

    EXPECT_THROW(model.phonemize("cab"), G2PModel::G2PModelError);
    // From here phonemize logs the word and returns nullopt when loading fails, while
    // ensureModelsAvailable goes on throwing.
    environment_.set("CI", "");
    EXPECT_EQ(model.phonemize("cab"), std::nullopt);
    EXPECT_EQ(log_->messagesContaining("G2P unavailable in CI, returning nil for word: cab").size(), 1U);
    EXPECT_THROW(model.ensureModelsAvailable(), G2PModel::G2PModelError);

    // The next call loads what is now there.
    CodedG2P::writeEnglish(folder_.path());
    // CI is still set, so a real result shows that it matters only when loading fails.
    EXPECT_EQ(model.phonemize("cab"), Phonemes(phonemesOf("cab")));
}

}  // namespace
}  // namespace sonavox
