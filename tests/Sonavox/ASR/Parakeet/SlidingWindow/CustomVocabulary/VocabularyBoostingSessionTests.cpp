/*
 * Exercises a vocabulary boosting session from recorded samples to corrected text. The suite
 * synthesises one recording and transcribes it once with a recogniser that misspells one sound;
 * each test then builds sessions over that shared result with its own vocabulary. Constructing a
 * session tokenizes the terms and loads the tokenizer from the default cache folder, so the CTC
 * models have to be placed there first. Rescoring then combines the transcript, its token timings
 * and the samples, and yields no value when there is nothing to work with or spotting fails.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include <gtest/gtest.h>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"
#include "tests/support/CodedCtc.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace sonavox {
namespace {

using asrmanagertesting::CapturedLog;
using platform::log::OSLogType;
using testsupport::CodedCtc;
using testsupport::CodedParakeet;
using testsupport::CodedSpeech;

// Recorded speech "velodrin kubernetes": the CTC model hears it right, the recogniser's piece for
// the "k" sound is "c", so it writes "velodrin cubernetes".
class VocabularyBoostingSessionTest : public ::testing::Test {
protected:
    // Transcription happens once for the whole suite, and the tests only read its result. A test
    // that changed `samples_` or `recognised_` would affect those that run after it.
    static void SetUpTestSuite() {
        CodedSpeech speech;
        speech.quiet(3);
        for (const int id : ctc.ids("velodrin")) speech.token(id);
        speech.quiet(4);
        for (const int id : ctc.ids("kubernetes")) speech.token(id);
        speech.quiet(4);
        samples_ = new std::vector<float>(speech.samples());

        CodedParakeet parakeet;
        parakeet.piece(1, "\u2581");
        // Letters take ids 2 to 27 after the word mark at 1, the same numbering the CTC ids use,
        // so one recording serves both models. Only id 12, the letter k, is given a different
        // spelling here, which produces the one misheard word.
        for (char letter = 'a'; letter <= 'z'; ++letter) parakeet.piece(2 + letter - 'a', std::string(1, letter == 'k' ? 'c' : letter));
        AsrManager manager(ASRConfig(), asrmanagertesting::loadCoded(parakeet));
        TdtDecoderState state(2);
        recognised_ = new ASRResult(manager.transcribe(*samples_, state, std::nullopt));
    }
    static void TearDownTestSuite() {
        delete samples_;
        delete recognised_;
    }

    // Loads from the default cache folder rather than a scratch one, because the session's
    // rescorer looks for its tokenizer there.
    CtcModels models() const {
        const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        return ctc.load(folder);
    }

    // The final 3 is the least term length in characters, which is what shuts out the two-letter
    // "Cu" further down.
    static CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms, float minSimilarity = 0.52f) {
        return {std::move(terms), 0.5f, -12.0f, minSimilarity, 0.54f, 3};
    }

    std::optional<VocabularyRescorer::RescoreOutput> rescore(const VocabularyBoostingSession& session) const {
        return session.rescore(recognised_->text, *recognised_->tokenTimings, *samples_);
    }

    static inline const CodedCtc ctc{64};
    static inline std::vector<float>* samples_ = nullptr;
    static inline ASRResult* recognised_ = nullptr;
    // A member, so each test gets its own instance and the files one test deletes are not missed
    // by the next.
    testsupport::SandboxedHome home;
    // The default configuration with the spotter rescue turned off, so that in the similarity test
    // a rescue cannot put in a term that the similarity limit has turned down.
    VocabularyRescorer::Config noRescue = [] {
        auto config = VocabularyRescorer::Config::defaultConfig();
        config.spotterRescueEnabled = false;
        return config;
    }();
};

TEST_F(VocabularyBoostingSessionTest, AMisrecognisedTermComesBackWithTheTermsHeard) {
    // Guards the premise: without the misspelling there would be nothing to correct, and the
    // checks below would mean nothing.
    ASSERT_EQ(recognised_->text, "velodrin cubernetes");
    // Starts capturing before the session is built, because the tokenizing message is logged by
    // the constructor.
    const CapturedLog log;
    const VocabularyBoostingSession session(
        vocabulary({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("VELODRIN"), CustomVocabularyTerm("Velodrin")}),
        models());
    // The word mark 1 comes first, then each letter as 2 plus its place in the alphabet from 0: k
    // is 2 + 10 = 12, u is 2 + 20 = 22, b is 2 + 1 = 3.
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds(), (std::vector<std::int64_t>{1, 12, 22, 3, 6, 19, 15, 6, 21, 6, 20}));
    const auto output = rescore(session);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "velodrin Kubernetes");
    EXPECT_TRUE(output->wasModified);
    // By time of detection, each spelling once: the earlier-listed of two equal detections.
    EXPECT_EQ(output->detectedTerms, (std::vector<std::string>{"VELODRIN", "Kubernetes"}));
    // "velodrin" is detected but not replaced, since the transcript already says it; a difference
    // in case alone does not trigger a rewrite.
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "cubernetes");
    EXPECT_EQ(output->replacements[0].replacementWord, "Kubernetes");
    EXPECT_EQ(log.messages("VocabBoosting", OSLogType::info),
              (std::vector<std::string>{"Tokenized 3 vocabulary term(s) with the CTC tokenizer",
                                        "Vocabulary rescoring applied 1 replacement(s)"}));
}

TEST_F(VocabularyBoostingSessionTest, TheVocabularysSimilarityWinsOverALowerTier) {
    // "cubernetes" is 0.9 like the term: enough for the tier's 0.50, not for a vocabulary asking 0.95.
    const VocabularyBoostingSession lenient(vocabulary({CustomVocabularyTerm("Kubernetes")}), models(), noRescue);
    EXPECT_EQ(rescore(lenient)->text, "velodrin Kubernetes");
    const VocabularyBoostingSession strict(vocabulary({CustomVocabularyTerm("Kubernetes")}, 0.95f), models(), noRescue);
    const auto heard = rescore(strict);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text, recognised_->text);
    EXPECT_FALSE(heard->wasModified);
    // Detection and replacement are separate: the term is still reported as heard although its
    // similarity of 0.9 misses the 0.95 needed to change the text.
    EXPECT_EQ(heard->detectedTerms, std::vector<std::string>{"Kubernetes"});
}

TEST_F(VocabularyBoostingSessionTest, NothingToReport) {
    // A term below the vocabulary's least length is neither spotted nor put in.
    const VocabularyBoostingSession session(vocabulary({CustomVocabularyTerm("Cu")}), models());
    EXPECT_FALSE(rescore(session));
    // Missing token timings, and on the next line missing samples, give no result even though the
    // transcript itself is present.
    EXPECT_FALSE(session.rescore(recognised_->text, {}, *samples_));
    EXPECT_FALSE(session.rescore(recognised_->text, *recognised_->tokenTimings, {}));

    // Capturing begins after the first session, so the exact list checked at the end holds just
    // the errors of the two sessions that follow.
    const CapturedLog log;
    const VocabularyBoostingSession empty(vocabulary({}), models());
    EXPECT_FALSE(rescore(empty));
    // A spotter that fails is reported, not thrown.
    auto failing = models();
    // Replaces the mel model alone. The session still constructs normally, and the exception
    // arises once rescoring runs the model.
    failing.melSpectrogram = testsupport::FixtureModel("MelSpectrogram")
                                 .input("audio", platform::coreml::MLMultiArrayDataType::float32, {1, 240000})
                                 .scripted([](const auto&, auto*) -> testsupport::FixtureModel::Features {
                                     throw std::runtime_error("mel model gone");
                                 });
    EXPECT_FALSE(rescore(VocabularyBoostingSession(vocabulary({CustomVocabularyTerm("Kubernetes")}), failing)));
    EXPECT_EQ(log.messages("VocabBoosting", OSLogType::error),
              (std::vector<std::string>{"Vocabulary boosting configured with no usable terms; rescoring will be a no-op",
                                        "Vocabulary rescoring failed: mel model gone"}));
}

TEST_F(VocabularyBoostingSessionTest, TermsAndTheTokenizer) {
    // Loaded before the tokenizer file is removed below, so the models themselves stay usable and
    // the later exception can come only from the session's own read of the folder.
    const auto loaded = models();
    const CapturedLog log;
    // Terms that bring their CTC tokens keep them; one with recogniser tokens only keeps those too.
    const VocabularyBoostingSession session(
        vocabulary({CustomVocabularyTerm("Kubernetes", {}, {}, {}, std::vector<std::int64_t>{1, 12}),
                    CustomVocabularyTerm("Velodrin", {}, {}, std::vector<std::int64_t>{7, 8})}),
        loaded);
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds(), (std::vector<std::int64_t>{1, 12}));
    EXPECT_EQ(session.vocabulary().terms[1].tokenIds(), (std::vector<std::int64_t>{7, 8}));
    // Recogniser tokens do not stand in for CTC ones: this term is tokenized as well, giving the
    // word mark plus eight letters, 9 ids. That is why the log counts one term and not two.
    EXPECT_EQ(session.vocabulary().terms[1].ctcTokenIds()->size(), 9u);
    EXPECT_EQ(log.messages("VocabBoosting", OSLogType::info),
              std::vector<std::string>{"Tokenized 1 vocabulary term(s) with the CTC tokenizer"});

    // The rescorer always loads the tokenizer from the default folder, even when no term needs it.
    std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_THROW(VocabularyBoostingSession(vocabulary({CustomVocabularyTerm("Kubernetes", {}, {}, {},
                                                                            std::vector<std::int64_t>{1, 12})}),
                                          loaded),
                 CtcTokenizer::Error);

    // Pins the preset's values, so changing one of them has to be deliberate. Multi-word rescues
    // ask for more similarity (0.5) than single words (0.3).
    const auto& preset = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_TRUE(preset.useAdaptiveThresholds);
    EXPECT_EQ(preset.referenceTokenCount, 3);
    EXPECT_EQ(preset.spotterRescueMinSimilarity, 0.3f);
    EXPECT_EQ(preset.spotterRescueMultiWordMinSimilarity, 0.5f);
}

}  // namespace
}  // namespace sonavox
