/*
 * Exercises how custom vocabulary terms bias token choice in the multilingual streaming manager,
 * from one choice over hand-made logits up to text decoded from coded audio. The fixture swaps in
 * a memory log sink and a scoped environment, so tests can assert the manager's messages and its
 * trace switch. Model sets come from a shared collection, and the model names a test asks for
 * decide the decoding path and whether there are logits to bias. In the decoding tests a manager
 * is loaded, given terms, fed samples and finished, with a reset where a fresh stream is wanted.
 */
#include <gtest/gtest.h>

#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/MultilingualManagerFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

using namespace multilingualtesting;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::log::OSLogType;
using testsupport::CodedSpeech;

// The twelve ordinary words in speechEndingInNewYork have ids 100 to 507, so they cannot collide
// with these two.
constexpr int newId = 700, yorkId = 701;
// The term is capitalised while the coded piece is "new": decoding to "new York" shows that
// matching ignores case and that the text keeps the piece's spelling.
const std::string newYork = "New York";

// The using-declaration makes selectToken callable from a test, so one choice can be checked
// without audio.
class ChoosingManager : public TestedManager {
public:
    using Manager::selectToken;
};

// Settings read once per process are read again afterwards; the manager's log is kept.
class MultilingualVocabulary : public ::testing::Test {
protected:
    // setSink hands back the sink it replaces; it has to be kept, because TearDown puts it back
    // for the tests that follow.
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override {
        platform::log::setSink(previous_);
        // The scoped variables must end before the reread. In the other order the process would go
        // on with the values this test had set.
        environment_.reset();
        Manager::rereadEnvironmentSettings();
    }
    // The manager's messages on custom vocabulary at one level (warnings log as errors).
    std::vector<std::string> vocabularyMessages(OSLogType type) const {
        // Messages are returned in log order, so the expected vectors check their sequence as well
        // as their text.
        std::vector<std::string> found;
        for (const auto& entry : log_->entries()) {
            // The first letter is left out of the search so that both "Custom vocabulary ..." and
            // "... for custom vocabulary" match.
            if (entry.category == "NemotronMultilingualStreaming" && entry.type == type &&
                entry.message.find("ustom vocabulary") != std::string::npos) {
                found.push_back(entry.message);
            }
        }
        return found;
    }

    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
    std::optional<testsupport::ScopedEnvironment> environment_{std::in_place};
};

// Logits of the coded set's size: 1 everywhere, with the values given.
std::shared_ptr<MLMultiArray> logits(const std::map<std::int64_t, float>& values, std::int64_t count = 13088) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, count}, MLMultiArrayDataType::float32);
    // A flat background of 1 keeps ids a case does not list well below the 4 to 5 range in which
    // the listed ones compete.
    for (std::int64_t i = 0; i < count; ++i) array->set(i, 1.0);
    for (const auto& [id, value] : values) array->set(id, value);
    return array;
}

// Boosts are added to logits and a candidate has to end strictly above the plain choice. For
// example 4.0 + 1.5 = 5.5 beats blank at 5.0, while 4.0 + 1.0 = 5.0 ties and blank stays.
TEST_F(MultilingualVocabulary, ABoostedCandidateReplacesThePlainChoiceOnlyOutright) {
    environment_->set("SONAVOX_BIAS_LOG", "1");
    Manager::rereadEnvironmentSettings();
    auto& sets = CodedSets::shared();
    ChoosingManager manager;
    manager.loadModels(sets.directory(sets.plain(1120), {"encoder", "decoder", "joint"}));
    constexpr int blank = CodedNemotronMultilingual::blankId;
    // Pieces are "▁w" + id: the term "w100" boosts "▁w10" and "▁w100" (and "▁w1"), ids 1 and 10
    // scoring 1 here.
    struct Case {
        std::string name;
        std::vector<CustomVocabularyTerm> terms;
        std::shared_ptr<MLMultiArray> logits;
        std::int64_t expected;
        std::string trace;
    };
    // The weight is the amount added to the logit of a matching piece.
    const auto w = [](int id, float weight) { return CustomVocabularyTerm("w" + std::to_string(id), weight); };
    // Two rows need arithmetic. With w100 and w200 at 1.5, 4.25 + 1.5 = 5.75 beats 5.5. With w300
    // boosted, the bar is 5.0 + 1.0 = 6.0, so w100 at 4.75 + 1.0 = 5.75 loses although it exceeds
    // the raw 5.0. In the last row the logits hold ids 0 to 2, so the boosted ids 10 and 100 must
    // be skipped rather than read out of range.
    for (const auto& [name, terms, scores, expected, trace] : std::vector<Case>{
             {"boost short of blank", {w(100, 0.5f)}, logits({{blank, 5.0f}, {100, 4.0f}}), blank, ""},
             {"boost past blank", {w(100, 1.5f)}, logits({{blank, 5.0f}, {100, 4.0f}}), 100,
              "bias-flip: '<blank>'(5.0) -> '\u2581w100'(4.0)\n"},
             {"a tie keeps the plain choice", {w(100, 1.0f)}, logits({{blank, 5.0f}, {100, 4.0f}}), blank, ""},
             {"the higher boosted score wins", {w(100, 1.5f), w(200, 1.5f)},
              logits({{blank, 5.0f}, {100, 4.0f}, {200, 4.25f}}), 200, "bias-flip: '<blank>'(5.0) -> '\u2581w200'(4.25)\n"},
             {"a boosted plain choice sets the bar", {w(100, 1.0f), w(300, 1.0f)},
              logits({{blank, 4.0f}, {300, 5.0f}, {100, 4.75f}}), 300, ""},
             {"no vocabulary", {}, logits({{blank, 5.0f}, {100, 4.0f}}), blank, ""},
             {"candidates beyond the logits", {w(100, 6.0f)}, logits({{1, 5.0f}, {2, 4.0f}}, 3), 1, ""}}) {
        SCOPED_TRACE(name);
        manager.setCustomVocabulary(terms);
        // The trace goes to stderr and shows unboosted scores; an empty capture proves that no
        // flip was reported when the plain choice stood.
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager.selectToken(*scores), expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), trace);
    }
}

// Unset, empty, "0" and "false" in any letter case mean off; the other values tried mean on.
TEST_F(MultilingualVocabulary, TheTraceSwitchIsReadOnce) {
    for (const auto& [value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, false}, {"0", false}, {"false", false}, {"FaLsE", false}, {"", false},
             {"1", true}, {"yes", true}, {"true", true}}) {
        // An empty optional stands for the variable being unset, which is a different case from
        // the empty string in the table.
        environment_->assign("SONAVOX_BIAS_LOG", value);
        Manager::rereadEnvironmentSettings();
        EXPECT_EQ(Manager::biasLogEnabled(), on) << value.value_or("unset");
    }
    // The loop leaves the switch on with "true". Changing the variable without a reread must not
    // reach the cached value.
    environment_->set("SONAVOX_BIAS_LOG", "0");
    EXPECT_TRUE(Manager::biasLogEnabled());
}

// Covers both orders of setting terms and loading models, because the step model is chosen anew on
// either event.
TEST_F(MultilingualVocabulary, TheRebuildFindsALogitsStepModelOrTurnsTheBiasOff) {
    auto& sets = CodedSets::shared();
    const auto set = sets.nearMiss();
    const std::string disabled =
        "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) asset "
        "is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to enable it.";
    const std::string preferring =
        "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax (decoder_joint_argmax) "
        "asset so emissions can be biased";
    {
        SCOPED_TRACE("decoder_joint beside the argmax model, terms set before loading");
        TestedManager manager;
        manager.setCustomVocabulary({CustomVocabularyTerm(newYork)});
        // Before loading there is no model to choose, so setting terms must stay silent; the
        // messages come with loadModels.
        EXPECT_TRUE(log_->entries().empty());
        manager.loadModels(sets.directory(set, {"encoder", "decoder_joint_argmax", "decoder_joint"}));
        EXPECT_EQ(vocabularyMessages(OSLogType::info),
                  (std::vector<std::string>{"Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path "
                                            "exposes no logits, so biased decoding uses B1",
                                            preferring}));
        EXPECT_TRUE(vocabularyMessages(OSLogType::error).empty());
    }
    log_->clear();
    {
        SCOPED_TRACE("argmax model alone: off at every rebuild");
        TestedManager manager;
        manager.loadModels(sets.directory(set, {"encoder", "decoder_joint_argmax"}));
        // Without terms the argmax model is fully adequate, so loading it alone gives no warning.
        EXPECT_TRUE(vocabularyMessages(OSLogType::error).empty());
        manager.setCustomVocabulary({CustomVocabularyTerm(newYork)});
        manager.setCustomVocabulary({CustomVocabularyTerm(newYork)});
        // The message appears once per call: the second call with the same term reports the
        // disabled bias again.
        EXPECT_EQ(vocabularyMessages(OSLogType::error), (std::vector<std::string>{disabled, disabled}));
        EXPECT_TRUE(vocabularyMessages(OSLogType::info).empty());
    }
    log_->clear();
    {
        SCOPED_TRACE("decoder_joint failing to load");
        TestedManager manager;
        // The wrap throws when decoder_joint is loaded. Neither loadModels nor setCustomVocabulary
        // may pass that on; it has to end up as a log entry, followed by the notice that biasing
        // is off.
        manager.wraps["decoder_joint"] = [](std::shared_ptr<const platform::coreml::MLModel>)
            -> std::shared_ptr<const platform::coreml::MLModel> { throw std::runtime_error("unreadable model"); };
        const auto directory = sets.directory(set, {"encoder", "decoder_joint_argmax", "decoder_joint"});
        manager.loadModels(directory);
        manager.setCustomVocabulary({CustomVocabularyTerm(newYork)});
        EXPECT_EQ(vocabularyMessages(OSLogType::error),
                  (std::vector<std::string>{
                      "Custom vocabulary: failed to load decoder_joint from " + directory.string() + ": unreadable model",
                      disabled}));
    }
    log_->clear();
    {
        SCOPED_TRACE("weights and terms without a usable surface");
        TestedManager manager;
        manager.loadModels(sets.directory(set, {"encoder", "decoder", "joint"}));
        // The limit is strict: 10.0 and 8.0 are replaced by the 4.5 default and counted in one
        // message, while 6.0 is kept and not counted.
        manager.setCustomVocabulary({CustomVocabularyTerm(newYork, 10.0f), CustomVocabularyTerm("Yorkshire", 8.0f),
                                     CustomVocabularyTerm("Newark", 6.0f)});
        // One term falls to the length guard and the other to its zero weight, so the list ends up
        // empty and is reported.
        manager.setCustomVocabulary({CustomVocabularyTerm("AI"), CustomVocabularyTerm("New", 0.0f)});
        // Clearing the vocabulary is a normal request and, unlike a list whose terms were all
        // rejected, logs nothing.
        manager.setCustomVocabulary({});
        // The split models already give logits and there is no argmax model to pass over, so the
        // "preferring" message must not appear.
        EXPECT_TRUE(vocabularyMessages(OSLogType::info).empty());
        EXPECT_EQ(vocabularyMessages(OSLogType::error),
                  (std::vector<std::string>{"Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a "
                                            "weight that large is a CTC rescoring value, not a per-token logit bonus)",
                                            "Custom vocabulary: no usable terms after length/weight guards"}));
    }
}


// Words, then "new" and "York", which the coded set scores just below blank.
CodedSpeech speechEndingInNewYork() {
    CodedSpeech speech;
    speech.quiet(2).ordinalToken(CodedNemotronMultilingual::tagDe).quiet(1);
    // Gaps of one, two and three quiet frames take turns, so the words fall at varying places
    // within the chunks.
    for (int i = 0; i < 12; ++i) speech.ordinalToken(100 + 37 * i).quiet(1 + i % 3);
    speech.ordinalToken(newId).quiet(2).ordinalToken(yorkId).quiet(20);
    return speech;
}

std::string decode(Manager& manager, const CodedSpeech& speech) {
    const auto samples = speech.samples();
    // Pieces of 4000 samples are no multiple of the 1280-sample frame, so the manager has to
    // buffer across calls. The last piece may be shorter, hence the min.
    for (std::size_t start = 0; start < samples.size(); start += 4000) {
        manager.process(std::span(samples).subspan(start, std::min<std::size_t>(4000, samples.size() - start)));
    }
    return manager.finish();
}

TEST_F(MultilingualVocabulary, ANearMissTermAppearsOnlyWithTheVocabularyInEveryDecodingPath) {
    auto& sets = CodedSets::shared();
    const auto set = sets.nearMiss();
    // The two pieces are named here as well, so that the expected text is spelled as the models'
    // vocabulary spells it.
    const auto coded = CodedNemotronMultilingual().piece(newId, "\u2581new").piece(yorkId, "\u2581York");
    const auto speech = speechEndingInNewYork();
    auto words = speech.ids();
    const auto biased = coded.text(words);
    // Dropping the last two ids, "new" and "York", leaves what should come out when blank wins
    // over both.
    words.resize(words.size() - 2);
    const auto plain = coded.text(words);
    // Guards the expectation itself: if the pieces were not in effect, biased and plain could
    // differ in the wrong way and the cases below would prove little.
    ASSERT_TRUE(biased.ends_with(" new York"));
    struct Case {
        std::string name;
        std::vector<std::string> models;
        bool speculative;
        bool biasable;
    };
    // Biasing fails in just one row, where the argmax model stands alone and gives a finished
    // token instead of scores. With any logits-producing models beside it, the manager can switch
    // over.
    for (const auto& [name, models, speculative, biasable] : std::vector<Case>{
             {"split", {"encoder", "decoder", "joint"}, false, true},
             {"fused", {"encoder", "decoder_joint"}, false, true},
             {"projected", {"encoder", "decoder_joint_noencproj"}, false, true},
             {"argmax with decoder_joint beside it", {"encoder", "decoder_joint_argmax", "decoder_joint"}, false, true},
             {"argmax with decoder and joint", {"encoder", "decoder_joint_argmax", "decoder", "joint"}, false, true},
             {"argmax alone", {"encoder", "decoder_joint_argmax"}, false, false},
             {"speculative, projected drain", {"encoder", "decoder", "joint_noencproj_batched", "decoder_joint_noencproj"}, true,
              true},
             {"speculative, split drain", {"encoder", "decoder", "joint", "joint_noencproj_batched"}, true, true}}) {
        SCOPED_TRACE(name);
        const auto directory = sets.directory(set, models);
        TestedManager manager;
        manager.loadModels(directory);
        // Decoding without terms first shows that the models alone miss the term, so its later
        // appearance is due to the bias.
        EXPECT_EQ(decode(manager, speech), plain);
        manager.reset();
        manager.setCustomVocabulary({CustomVocabularyTerm(newYork)});
        EXPECT_EQ(decode(manager, speech), biasable ? biased : plain);
        // Confirms that the intended path really ran; the text alone would be the same with or
        // without speculation.
        EXPECT_EQ(manager.statistics().specWindowsHitNonBlank > 0, speculative);
        // A boost short of the margin changes nothing.
        manager.reset();
        // The term's default weight lifts the near miss over blank, but 2.5 does not, which bounds
        // the margin built into the coded set.
        manager.setCustomVocabulary({CustomVocabularyTerm(newYork, 2.5f)});
        EXPECT_EQ(decode(manager, speech), plain);
    }
}

// Reset clears the term progress but keeps the vocabulary: it is set once here and still works in
// the last decode.
TEST_F(MultilingualVocabulary, ResetAndFinishForgetTheTermBegun) {
    auto& sets = CodedSets::shared();
    TestedManager manager;
    manager.loadModels(sets.directory(sets.nearMiss(), {"encoder", "decoder", "joint"}));
    manager.setCustomVocabulary({CustomVocabularyTerm(newYork)});
    // "York" alone starts no term: after "new" it is emitted only while "new" is remembered.
    CodedSpeech begun;
    begun.quiet(2).ordinalToken(newId).quiet(3);
    EXPECT_EQ(decode(manager, begun), "new");
    manager.reset();
    CodedSpeech york;
    york.quiet(2).ordinalToken(yorkId).quiet(3);
    EXPECT_EQ(decode(manager, york), "");

    // Across a finish the stream goes on (one chunk of 14 frames, then the next), the term does not.
    manager.reset();
    CodedSpeech twoChunks;
    // The first chunk is 2 + 1 + 11 = 14 frames, or 14 * 1280 = 17920 samples, which is where the
    // audio is split below. "York" comes in the third frame of the second chunk.
    twoChunks.quiet(2).ordinalToken(newId).quiet(11).quiet(2).ordinalToken(yorkId).quiet(10);
    const auto samples = twoChunks.samples();
    manager.process(std::span(samples).first(17920));
    EXPECT_EQ(manager.finish(), "new");
    manager.process(std::span(samples).subspan(17920));
    // Empty for two reasons: "York" got no boost, and the "new" returned by the first finish is
    // not returned again.
    EXPECT_EQ(manager.finish(), "");

    // Without the finish in between, the same audio gives the term.
    manager.reset();
    EXPECT_EQ(decode(manager, twoChunks), "new York");
}

}  // namespace
}  // namespace sonavox
