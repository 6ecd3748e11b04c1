/*
 * Tests one window's way through the recogniser: padding to whole frames, preprocessor, encoder,
 * token decoding, and the retries made when speech decodes to nothing. A retry repeats the pass
 * with other declared lengths or a silenced tail, and its result and decoder state are taken over
 * only if they are credible. Coded models make the expected tokens known, and wrappers around the
 * preprocessor, encoder or decoder count calls, record inputs or inject faults. The fixture at the
 * end checks that a failing pass still returns its borrowed input array to the shared cache.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Pipeline.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/MLArrayCache.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using namespace asrmanagertesting;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::log::OSLogType;
using testsupport::Features;
using testsupport::Prediction;
using Pipeline = AsrManager::Pipeline;
using Policy = Pipeline::InferenceLengthPolicy;
using Version = AsrModelVersion;

constexpr std::int64_t window = ASRConstants::maxModelSamples;

// The policies are bit flags: 1 fills the encoder length, 2 the preprocessor length, 4 trims the
// tail. The raw values are therefore sums, such as 5 = 1 + 4, and the description joins the names
// of the set bits.
TEST(InferenceLengthPolicy, DescriptionsAndTheRecoveryOrder) {
    const std::vector<std::pair<int, std::string>> descriptions = {
        {0, "actual"},
        {1, "encoderFull"},
        {2, "preprocessorFull"},
        {4, "trimmedTail"},
        {5, "encoderFull+trimmedTail"},
        {6, "preprocessorFull+trimmedTail"},
        {7, "encoderFull+preprocessorFull+trimmedTail"},
    };
    for (const auto& [raw, description] : descriptions) EXPECT_EQ(Policy{raw}.description(), description);
    std::vector<int> order;
    for (const auto policy : Pipeline::emptyDecodeRecoveryPolicies) order.push_back(policy.rawValue);
    // The retry order matters because the first credible result wins. Both untrimmed policies come
    // before those that cut the tail and may lose a last word.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 5, 6}));
    EXPECT_TRUE((Policy::encoderFull | Policy::trimmedTail).contains(Policy::trimmedTail));
    // contains asks for all bits of its argument, so one shared bit is not enough.
    EXPECT_FALSE(Policy::trimmedTail.contains(Policy::encoderFull | Policy::trimmedTail));
}

// Lengths are rounded up to frames of 1280 samples if that is allowed and still fits the window.
// 239359 grows by one to 187 x 1280 = 239360, but 239361 would need 188 x 1280 = 240640, above
// 240000, and so stays as it is. The full window is 187.5 frames and is not padded either.
TEST(AsrManagerPipeline, FrameAlignmentStaysInsideOneWindow) {
    struct Row {
        std::size_t count;
        bool allowed;
        std::int64_t alignedLength;
    };
    for (const auto& row : {Row{1000, true, 1280}, Row{1000, false, 1000}, Row{2560, true, 2560},
                            Row{239359, true, 239360}, Row{239361, true, 239361}, Row{240000, true, 240000}}) {
        SCOPED_TRACE(row.count);
        const std::vector<float> samples(row.count, 0.5f);
        const auto aligned = Pipeline::frameAlignedAudio(samples, row.allowed);
        EXPECT_EQ(aligned.frameAlignedLength, row.alignedLength);
        ASSERT_EQ(aligned.samples.size(), static_cast<std::size_t>(row.alignedLength));
        // Padding may only append: the original samples stay in front and what follows them is
        // silence.
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), aligned.samples.begin()));
        EXPECT_TRUE(std::all_of(aligned.samples.begin() + static_cast<std::ptrdiff_t>(row.count), aligned.samples.end(),
                                [](float sample) { return sample == 0.0f; }));
    }
}

TEST(AsrManagerPipeline, RecoveryNeedsTwoSecondsOfSignalAndACredibleResult) {
    EXPECT_FALSE(Pipeline::shouldRecoverEmptyDecode(std::vector<float>(31999, 1.0f), 31999));
    EXPECT_FALSE(Pipeline::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.0f), 32000));
    EXPECT_TRUE(Pipeline::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.01f), 32000));
    // The second argument is the actual length and it decides, not the size of the buffer: 31999
    // samples are one short of 2 s even in a full window.
    EXPECT_FALSE(Pipeline::shouldRecoverEmptyDecode(std::vector<float>(240000, 0.01f), 31999));
    // An amplitude of 0.0029 counts as silence while 0.01 above counts as signal. The stated
    // length is larger than the buffer here, so a scan has to stop at the buffer's end.
    EXPECT_FALSE(Pipeline::shouldRecoverEmptyDecode(std::vector<float>(32000, 0.0029f), 240000));
    // Quiet actual length, loud padding: only the actual samples count.
    std::vector<float> padded(64000, 0.0f);
    std::fill(padded.begin() + 32000, padded.end(), 0.5f);
    EXPECT_FALSE(Pipeline::shouldRecoverEmptyDecode(padded, 32000));

    // Builds a hypothesis with one token per confidence. The size is read before the vector is
    // moved away; the token id itself plays no part.
    const auto hypothesis = [](std::vector<float> confidences) {
        TdtHypothesis hypothesis(TdtDecoderState(2));
        hypothesis.ySequence.assign(confidences.size(), 5);
        hypothesis.tokenConfidences = std::move(confidences);
        return hypothesis;
    };
    // One token is not enough, however confident. From two tokens on the mean confidence decides:
    // 0.7 is accepted, while (0.6 + 0.79) / 2 = 0.695 is not.
    EXPECT_FALSE(Pipeline::recoveryIsCredible(hypothesis({1.0f})));
    EXPECT_TRUE(Pipeline::recoveryIsCredible(hypothesis({0.7f, 0.7f})));
    EXPECT_FALSE(Pipeline::recoveryIsCredible(hypothesis({0.6f, 0.79f})));
    auto unconfident = hypothesis({});
    // Two tokens without confidences leave no mean to judge by, so the result is refused.
    unconfident.ySequence = {5, 6};
    EXPECT_FALSE(Pipeline::recoveryIsCredible(unconfident));
}

TEST(AsrManagerPipeline, DeclaringTheFullMelLengthReplacesOnlyTheLength) {
    // The last dimension, 1501, is the full mel length that is to be declared in place of the 377
    // frames reported.
    const auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 128, 1501}, MLMultiArrayDataType::float32);
    const auto length = Pipeline::createScalarArray(377, {1}, MLMultiArrayDataType::int32);
    const auto flat = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{128, 1501}, MLMultiArrayDataType::float32);

    const std::shared_ptr<platform::coreml::MLFeatureProvider> noLength =
        std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, platform::coreml::MLFeatureValue>{{"mel", mel}});
    // With no length to replace, the same provider comes back. The next case does the same for a
    // mel array without the batch dimension, where the frame count is not in the expected place.
    EXPECT_EQ(Pipeline::declaringFullMelLength(noLength), noLength);
    const std::shared_ptr<platform::coreml::MLFeatureProvider> twoDimensional = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, platform::coreml::MLFeatureValue>{{"mel", flat}, {"mel_length", length}});
    EXPECT_EQ(Pipeline::declaringFullMelLength(twoDimensional), twoDimensional);

    const auto declared = Pipeline::declaringFullMelLength(std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, platform::coreml::MLFeatureValue>{{"mel", mel}, {"mel_length", length}, {"other", flat}}));
    // The other features are passed on as the same arrays and not copied.
    EXPECT_EQ(declared->multiArray("mel"), mel);
    EXPECT_EQ(declared->multiArray("other"), flat);
    const auto full = declared->multiArray("mel_length");
    EXPECT_EQ(full->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(full->shape(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(full->get(0), 1501);
    // The new length lives in a new array. Writing 1501 into the old one would alter the
    // preprocessor's output for whoever still holds it.
    EXPECT_EQ(length->get(0), 377);
}

// 47 frames (3.76 s): twenty tokens on every other frame, then one token in the last 0.2 s
// that a trimmed tail cuts off.
CodedSpeech recoverySpeech() {
    // Token 99 sits on frame 44, after 2 + 40 + 2 frames. A tail trimmed at sample 56320 = 44 x
    // 1280 keeps the twenty tokens and loses exactly this one.
    CodedSpeech speech;
    speech.quiet(2);
    for (int id = 100; id < 120; ++id) speech.token(id).quiet(1);
    return speech.quiet(2).token(99).quiet(2);
}

// The twenty regular ids in order, followed by the given extra ones: ids({99}) is the whole
// recording, ids() the recording with its tail cut off.
std::vector<std::int64_t> ids(std::initializer_list<std::int64_t> extra = {}) {
    std::vector<std::int64_t> sequence;
    for (int id = 100; id < 120; ++id) sequence.push_back(id);
    sequence.insert(sequence.end(), extra);
    return sequence;
}

// What the front end was told in one pass.
struct Pass {
    std::int64_t audioLength;
    std::int64_t melLength;
    bool tailZeroed;

    bool operator==(const Pass&) const = default;
};

// A coded set whose front end records every pass, and whose encoder output is blanked except in
// the passes `decoding` accepts.
class RecordedFrontEnd {
public:
    RecordedFrontEnd(const CodedParakeet& fixture, std::function<bool(int pass)> decoding, Version version = Version::v3)
        : models_(loadCoded(fixture, version)), decoding_(std::move(decoding)) {}

    // Builds a manager around the two recording wrappers. They capture this object, so it has to
    // outlive the manager.
    std::shared_ptr<AsrManager> manager() {
        auto preprocessor = testsupport::interceptedModel(models_.preprocessor(), [this](const Features& inputs, const Prediction& predict) {
            const auto signal = inputs.at("audio_signal").multiArrayValue();
            bool zeroed = true;
            for (std::int64_t i = 56320; i < 60160; ++i) zeroed = zeroed && signal->get(i) == 0.0;
            const std::lock_guard lock(mutex_);
            // The mel length is not known yet; the encoder wrapper fills it in. That works because
            // the passes of a window run one after another, so the last entry belongs to the pass
            // now in the encoder.
            passes_.push_back({static_cast<std::int64_t>(inputs.at("audio_length").multiArrayValue()->get(0)), 0, zeroed});
            return predict(inputs);
        });
        auto encoder = testsupport::interceptedModel(models_.encoder(), [this](const Features& inputs, const Prediction& predict) {
            auto outputs = predict(inputs);
            const std::lock_guard lock(mutex_);
            passes_.back().melLength = static_cast<std::int64_t>(inputs.at("mel_length").multiArrayValue()->get(0));
            // Passes are numbered from 1, since the preprocessor has already added its entry. A
            // rejected pass gets a fresh array of the same shape and type, which stands for an
            // encoder that heard nothing.
            if (!decoding_(static_cast<int>(passes_.size()))) {
                const auto encoder = outputs.at("encoder").multiArrayValue();
                outputs.insert_or_assign("encoder", std::make_shared<MLMultiArray>(encoder->shape(), encoder->dataType()));
            }
            return outputs;
        });
        return std::make_shared<AsrManager>(ASRConfig(), withFrontEnd(models_, preprocessor, encoder));
    }

    std::vector<Pass> passes() const {
        // Returns a copy made under the lock, so the caller can compare it without holding the
        // lock.
        const std::lock_guard lock(mutex_);
        return passes_;
    }

private:
    AsrModels models_;
    std::function<bool(int)> decoding_;
    mutable std::mutex mutex_;
    std::vector<Pass> passes_;
};

TEST(AsrManagerPipeline, EmptyDecodeTriesEachLengthPolicyUntilOneIsCredible) {
    const auto speech = recoverySpeech();
    // The mel length is samples / 160 + 1: 60160 gives 377, 56320 gives 353 and 240000 gives 1501.
    // encoderFull changes only the second number, preprocessorFull both, and trimming shortens the
    // audio and silences its tail.
    const Pass actual{60160, 377, false}, encoderFull{60160, 1501, false}, preprocessorFull{240000, 1501, false},
        trimmedTail{56320, 353, true}, encoderFullTrimmed{56320, 1501, true}, preprocessorFullTrimmed{240000, 1501, true};
    struct Row {
        int decodingPass;
        std::string policy;
        std::vector<std::int64_t> recovered;
        std::vector<Pass> passes;
    };
    const Row rows[] = {
        {2, "encoderFull", ids({99}), {actual, encoderFull}},
        {3, "preprocessorFull", ids({99}), {actual, encoderFull, preprocessorFull}},
        {4, "trimmedTail", ids(), {actual, encoderFull, preprocessorFull, trimmedTail}},
        {5, "encoderFull+trimmedTail", ids(), {actual, encoderFull, preprocessorFull, trimmedTail, encoderFullTrimmed}},
        {6, "preprocessorFull+trimmedTail", ids(),
         {actual, encoderFull, preprocessorFull, trimmedTail, encoderFullTrimmed, preprocessorFullTrimmed}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.policy);
        const CapturedLog log;
        // Exactly one pass decodes, so the retries must run up to it and stop there; the row lists
        // what each of them was given.
        RecordedFrontEnd frontEnd(CodedParakeet(), [&](int pass) { return pass == row.decodingPass; });
        TdtDecoderState state(2);
        const auto hidden = state.hiddenState;
        const auto result = frontEnd.manager()->transcribe(speech.samples(), state, std::nullopt);
        EXPECT_EQ(frontEnd.passes(), row.passes);
        ASSERT_TRUE(result.tokenTimings);
        std::vector<std::int64_t> recovered;
        for (const auto& timing : *result.tokenTimings) recovered.push_back(timing.tokenId);
        // Retries with a trimmed tail give 20 tokens, the others 21 with the late token 99.
        EXPECT_EQ(recovered, row.recovered);
        // 60160 samples are 3.76 s, printed as 3.8. The token count is that of the recovered
        // result.
        EXPECT_EQ(log.messages("ASR", OSLogType::info),
                  std::vector<std::string>{"Empty decode of 3.8 s of speech recovered with the " + row.policy +
                                           " length policy (#909): " + std::to_string(row.recovered.size()) + " tokens"});
        // The caller's state is the credible pass's.
        EXPECT_NE(state.hiddenState, hidden);
        EXPECT_EQ(state.lastToken, row.recovered.back());
        // The coded decoder leaves the id of its last token in the hidden state: 99 for the
        // untrimmed retries and 119 for the trimmed ones.
        EXPECT_EQ(state.hiddenState->get(0), static_cast<double>(row.recovered.back()));
    }
}

TEST(AsrManagerPipeline, AnIncredibleRecoveryLeavesTheFirstResultAndState) {
    const auto speech = recoverySpeech();
    CodedSpeech single, pair;
    // 20 + 1 + 20 = 41 frames and one give the length 42 used below, and the pair's 42 frames give
    // 43. Both recordings are longer than 2 s, so the retries are allowed to run.
    single.quiet(20).token(7).quiet(20);
    pair.quiet(20).tokens({7, 8}).quiet(20);
    // The coded encoder's empty decode: the declared length of the whole recording (its frames
    // and one) decodes nothing, every other length decodes.
    const std::vector<std::tuple<std::string, CodedParakeet, CodedSpeech, int>> cases = {
        {"mean confidence 0.69", CodedParakeet().tokenProbability(0.69f).emptyDecode(48, 48), speech, 6},
        {"a single token", CodedParakeet().emptyDecode(42, 42), single, 6},
        {"two tokens of confidence 0.7", CodedParakeet().tokenProbability(0.7f).emptyDecode(43, 43), pair, 2},
    };
    for (const auto& [name, fixture, recording, passes] : cases) {
        SCOPED_TRACE(name);
        std::atomic<int> calls = 0;
        const auto models = loadCoded(fixture);
        AsrManager manager(ASRConfig(), withFrontEnd(models, counted(models.preprocessor(), calls), models.encoder()));
        TdtDecoderState state(2);
        const auto hidden = state.hiddenState;
        const auto result = manager.transcribe(recording.samples(), state, std::nullopt);
        // 6 is the first pass and all five policies, none of them credible; 2 is the first pass
        // and encoderFull, accepted at once.
        EXPECT_EQ(calls, passes);
        if (passes == 6) {
            EXPECT_EQ(result.text, "");
            // The pointer and the content are both checked, because a rejected retry could have
            // replaced the caller's state or written into it. A retry's token id in the first
            // element would show the latter.
            EXPECT_EQ(state.hiddenState, hidden);
            EXPECT_EQ(state.hiddenState->get(0), 8192.0);
        } else {
            EXPECT_EQ(result.text, "w7 w8");
            // A mean of exactly 0.7 is enough, so the limit belongs to the accepted side.
            EXPECT_EQ(result.confidence, 0.7f);
        }
    }
}

// Each case decodes to nothing but lacks one condition for a retry: the v3 model, 2 s of audio, or
// a signal. The short recording has 7 frames, 0.56 s. One preprocessor call means that no retry
// was made.
TEST(AsrManagerPipeline, RecoveryRunsOnlyForEmptyV3WindowsOfSpeech) {
    const auto speech = recoverySpeech();
    CodedSpeech shortSpeech;
    shortSpeech.quiet(2).tokens({1, 2, 3}).quiet(2);
    struct Case {
        std::string name;
        Version version;
        CodedParakeet fixture;
        CodedSpeech recording;
    };
    const std::vector<Case> cases = {
        {"v2", Version::v2, CodedParakeet(CodedParakeetVersion::v2()).emptyDecode(48, 48), speech},
        {"tdtJa", Version::tdtJa, CodedParakeet(CodedParakeetVersion::tdtJa()).emptyDecode(48, 48), speech},
        {"under 2 s", Version::v3, CodedParakeet().emptyDecode(8, 8), shortSpeech},
        {"silence", Version::v3, CodedParakeet().emptyDecode(48, 48), CodedSpeech().quiet(47)},
    };
    for (const auto& [name, version, fixture, recording] : cases) {
        SCOPED_TRACE(name);
        std::atomic<int> calls = 0;
        const auto models = loadCoded(fixture, version);
        AsrManager manager(ASRConfig(), withFrontEnd(models, counted(models.preprocessor(), calls), models.encoder()));
        TdtDecoderState state(2);
        EXPECT_EQ(manager.transcribe(recording.samples(), state, std::nullopt).text, "");
        EXPECT_EQ(calls, 1);
    }

    // Tokens held back before the emission threshold are a decode: no recovery either.
    std::atomic<int> calls = 0;
    const auto models = loadCoded(CodedParakeet());
    AsrManager manager(ASRConfig(), withFrontEnd(models, counted(models.preprocessor(), calls), models.encoder()));
    auto samples = speech.samples();
    samples.resize(window, 0.0f);
    TdtDecoderState state(2);
    // The threshold, frame 1000, lies far behind the 47 frames of speech, so all 21 tokens are
    // held back. The visible sequence is empty, but the suppressed tokens prove that the decoder
    // did hear something.
    const auto [hypothesis, encoderLength] = Pipeline::executeMLInferenceWithTimings(
        manager, samples, {.originalLength = 60160}, state, {.isLastChunk = true, .emitTokensAfterGlobalFrame = 1000});
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(hypothesis.suppressedTokens.size(), 21u);
    // 47 frames and one: the length follows the 60160 original samples and not the padded window.
    EXPECT_EQ(encoderLength, 48);
    EXPECT_EQ(calls, 1);
}

TEST(AsrManagerPipeline, EveryVersionDecodesWithItsOwnBlankIdWidthAndLayers) {
    CodedSpeech speech;
    // Tokens 5 and 0 last two and four frames and must still come out once. Ids 1023 and 0 are
    // ordinary tokens in each of the versions, so neither may be taken for the blank.
    speech.quiet(3).token(5, 2).token(1023).quiet(1).token(0, 4).quiet(2);
    const std::vector<std::pair<Version, CodedParakeetVersion>> versions = {
        {Version::v3, CodedParakeetVersion::v3()},
        {Version::tessel2, CodedParakeetVersion::v3()},
        {Version::v2, CodedParakeetVersion::v2()},
        {Version::tdtCtc110m, CodedParakeetVersion::tdtCtc110m()},
        {Version::tdtJa, CodedParakeetVersion::tdtJa()},
    };
    for (const auto& [version, files] : versions) {
        SCOPED_TRACE(std::string(name(version)));
        const CodedParakeet fixture(files);
        AsrManager manager(ASRConfig(), loadCoded(fixture, version));
        // The number of decoder layers depends on the version, so the state is sized from the
        // loaded manager.
        TdtDecoderState state(manager.decoderLayerCount());
        const auto result = manager.transcribe(speech.samples(), state, std::nullopt);
        EXPECT_EQ(result.text, "w5 w1023 w0");
        expectTimings(*result.tokenTimings, plantedTimings(speech, fixture));
    }
}

TEST(AsrManagerPipeline, LanguageHintsReachOnlyTheV3FamilysScriptFilter) {
    CodedSpeech speech;
    speech.quiet(3).tokens({5, 7}).quiet(2);
    const auto fixture = [](CodedParakeetVersion version) {
        // Ids 5 and 6 are a Latin and a Cyrillic word. With the Russian hint v3 writes 6 where 5
        // was planted, while 7 stays Latin: the filter swaps a token for a candidate in the wanted
        // script and does not drop what it cannot replace.
        return CodedParakeet(std::move(version)).piece(5, "\u2581Hallo").piece(6, "\u2581Привет").piece(7, "\u2581Welt");
    };
    struct Case {
        Version version;
        CodedParakeetVersion files;
        std::string text;
        std::vector<std::string> debug;
    };
    const std::vector<Case> cases = {
        {Version::v3, CodedParakeetVersion::v3(), "Привет Welt", {}},
        {Version::v2, CodedParakeetVersion::v2(), "Hallo Welt",
         {"Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."}},
        {Version::tdtCtc110m, CodedParakeetVersion::tdtCtc110m(), "Hallo Welt",
         {"Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is tdtCtc110m."}},
        {Version::tdtJa, CodedParakeetVersion::tdtJa(), "Hallo Welt",
         {"Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese "
          "output is always kept."}},
    };
    for (const auto& [version, files, text, debug] : cases) {
        SCOPED_TRACE(std::string(name(version)));
        AsrManager manager(ASRConfig(), loadCoded(fixture(files), version));
        const CapturedLog log;
        TdtDecoderState state(manager.decoderLayerCount());
        EXPECT_EQ(manager.transcribe(speech.samples(), state, Language::russian).text, text);
        // Compared before the run without a hint, so the log holds just what the hinted run wrote.
        // An ignored hint is reported once, with the reason for that version.
        EXPECT_EQ(log.messages("ASR", OSLogType::debug), debug);
        // A fresh state, so that the decoder context left by the hinted run cannot influence the
        // second result.
        TdtDecoderState unhinted(manager.decoderLayerCount());
        EXPECT_EQ(manager.transcribe(speech.samples(), unhinted, std::nullopt).text, "Hallo Welt");
    }
}

// Failures of one pass, each with the borrowed audio input back in the shared cache.
class AsrManagerPipelineFailures : public ::testing::Test {
protected:
    // Loaded once and shared by the tests of the fixture, which wrap the set in new ones and do
    // not change it.
    static void SetUpTestSuite() { models_ = new AsrModels(loadCoded(CodedParakeet())); }
    static void TearDownTestSuite() { delete models_; }

    // One pass of a window through `manager`, expecting `Error`.
    template <typename Error>
    Error failingPass(AsrManager& manager, std::stop_token stop = {}) {
        auto samples = recoverySpeech().samples();
        samples.resize(window, 0.0f);
        TdtDecoderState state(2);
        // Starts from an empty cache, so the one array found afterwards must be the input this
        // pass borrowed. The check also holds for passes that fail before the preprocessor runs,
        // so the array has to be given back while the exception unwinds.
        sharedMLArrayCache().clear();
        const auto error = caught<Error>([&] {
            Pipeline::runInference(manager, samples, {.originalLength = 60160}, {}, state, {.isLastChunk = true},
                                   stop);
        });
        EXPECT_EQ(sharedMLArrayCache().cachedArrayCount({1, window}, MLMultiArrayDataType::float32), 1u);
        return error;
    }

    // The set with its encoder's outputs changed by `change`.
    static AsrModels withEncoderOutputs(std::function<void(Features&)> change) {
        return withFrontEnd(*models_, models_->preprocessor(),
                            testsupport::interceptedModel(models_->encoder(), [change](const Features& inputs, const Prediction& predict) {
                                auto outputs = predict(inputs);
                                change(outputs);
                                return outputs;
                            }));
    }

    // An encoder that declares `inputs` besides the mel features, and records what it is given.
    static AsrModels withEncoderInputs(const std::vector<std::string>& inputs, std::shared_ptr<Features> given) {
        testsupport::FixtureModel description("Encoder");
        description.rangedInput("mel", MLMultiArrayDataType::float32, {1, 128, 1501}, {{1, 1}, {128, 128}, {1, 1501}})
            .input("mel_length", MLMultiArrayDataType::int32, {1});
        for (const auto& input : inputs) description.input(input, MLMultiArrayDataType::int32, {1});
        description.output("encoder", MLMultiArrayDataType::float32, {1, 1024, 188})
            .output("encoder_length", MLMultiArrayDataType::int32, {1});
        const auto encoder = models_->encoder();
        return withFrontEnd(*models_, models_->preprocessor(), description.scripted([encoder, given](const Features& values, auto*) {
            *given = values;
            // The real encoder knows only the two mel inputs, so the extra ones are recorded above
            // and left out here.
            const auto outputs = encoder->prediction(
                MLDictionaryFeatureProvider({{"mel", values.at("mel")}, {"mel_length", values.at("mel_length")}}));
            return Features{{"encoder", *outputs->featureValue("encoder")},
                            {"encoder_length", *outputs->featureValue("encoder_length")}};
        }));
    }

    static inline AsrModels* models_ = nullptr;
};

TEST_F(AsrManagerPipelineFailures, MissingModelsAreNotInitialized) {
    AsrManager withoutPreprocessor(ASRConfig(), *models_);
    // Taking one model out of a complete set must be reported as not initialized, for the
    // preprocessor and for the joint alike, and not end in a null access.
    withoutPreprocessor.setPreprocessorModel(nullptr);
    EXPECT_EQ(failingPass<ASRError>(withoutPreprocessor).kind(), ASRError::Kind::notInitialized);

    AsrManager withoutJoint(ASRConfig(), *models_);
    withoutJoint.setJointModel(nullptr);
    EXPECT_EQ(failingPass<ASRError>(withoutJoint).kind(), ASRError::Kind::notInitialized);
}

// A set installed while a window is in its front end takes effect from the next window: the
// window's decoding stays with the models its front end ran on.
TEST_F(AsrManagerPipelineFailures, ASetInstalledDuringAWindowWaitsForTheNextWindow) {
    std::atomic<int> swappedDecoderCalls = 0;
    const auto swapped = withFrontEnd(*models_, models_->preprocessor(), models_->encoder());
    // The same models with a counting decoder, so that its calls tell which set decoded a window.
    // Its preprocessor is the plain one, so the next window installs nothing.
    const AsrModels replacement(swapped.encoder(), swapped.preprocessor(), counted(swapped.decoder(), swappedDecoderCalls),
                                swapped.joint(), swapped.ctcHead(), swapped.configuration(), swapped.vocabulary(),
                                swapped.version());
    // The wrapper needs the manager, which in turn is built from the wrapper; the pointer is
    // therefore filled in after construction and before the first window.
    AsrManager* target = nullptr;
    std::atomic<bool> installedDuringPass = false;
    const auto preprocessor = testsupport::interceptedModel(models_->preprocessor(), [&](const Features& inputs, const Prediction& predict) {
        // The exchange lets only the first call install the set, in the middle of the preprocessor
        // step.
        if (!installedDuringPass.exchange(true)) target->loadModels(replacement);
        return predict(inputs);
    });
    AsrManager manager(ASRConfig(), withFrontEnd(*models_, preprocessor, models_->encoder()));
    target = &manager;
    CodedSpeech speech;
    speech.quiet(3).token(5, 2).token(17).quiet(2);
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(speech.samples(), state, std::nullopt).text, "w5 w17");
    EXPECT_TRUE(installedDuringPass);
    // Zero calls show that the window was decoded with the old set, although the new one was
    // already installed when decoding began.
    EXPECT_EQ(swappedDecoderCalls, 0);

    TdtDecoderState next(2);
    EXPECT_EQ(manager.transcribe(speech.samples(), next, std::nullopt).text, "w5 w17");
    EXPECT_GT(swappedDecoderCalls, 0);
}

TEST_F(AsrManagerPipelineFailures, MissingEncoderOutputsAreProcessingFailures) {
    AsrManager noEncoder(ASRConfig(), withEncoderOutputs([](Features& outputs) { outputs.erase("encoder"); }));
    EXPECT_EQ(failingPass<ASRError>(noEncoder).message(), "Invalid encoder output");
    // The length is present but as a plain integer and not as an array, which is refused in the
    // same way as the array without elements below.
    AsrManager noLength(ASRConfig(), withEncoderOutputs([](Features& outputs) {
                            outputs.insert_or_assign("encoder_length", platform::coreml::MLFeatureValue::withInt64(48));
                        }));
    EXPECT_EQ(failingPass<ASRError>(noLength).message(), "Invalid encoder output length");
    AsrManager emptyLength(ASRConfig(), withEncoderOutputs([](Features& outputs) {
                               outputs.insert_or_assign("encoder_length", std::make_shared<MLMultiArray>(
                                                                              std::vector<std::int64_t>{0}, MLMultiArrayDataType::int32));
                           }));
    EXPECT_EQ(failingPass<ASRError>(emptyLength).message(), "Invalid encoder output length");
    // An exception from the model itself reaches the caller with its type and text unchanged, not
    // wrapped in an ASRError.
    AsrManager failing(ASRConfig(), withEncoderOutputs([](Features&) { throw std::runtime_error("encoder failed"); }));
    EXPECT_STREQ(failingPass<std::runtime_error>(failing).what(), "encoder failed");
}

TEST_F(AsrManagerPipelineFailures, EncoderInputsComeFromThePreprocessorsOutputThenItsInput) {
    const auto given = std::make_shared<Features>();
    AsrManager manager(ASRConfig(), withEncoderInputs({"audio_length"}, given));
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(recoverySpeech().samples(), state, std::nullopt).tokenTimings->size(), 21u);
    // The preprocessor does not output audio_length, so the value comes from what the preprocessor
    // was given: 47 x 1280 = 60160 samples.
    EXPECT_EQ(given->at("audio_length").multiArrayValue()->get(0), 60160.0);

    // No source has this input, so the pass fails and the message lists the names from both places
    // that were searched.
    AsrManager missing(ASRConfig(), withEncoderInputs({"speaker"}, given));
    EXPECT_EQ(failingPass<ASRError>(missing).message(),
              "Missing required encoder input: speaker. Available inputs: mel, mel_length, fallback inputs: "
              "audio_length, audio_signal");
}

TEST_F(AsrManagerPipelineFailures, CancellationStopsBeforeEachFrontEndPrediction) {
    std::atomic<int> preprocessorCalls = 0, encoderCalls = 0;
    std::stop_source stop;
    AsrManager manager(ASRConfig(), withFrontEnd(*models_,
                                                 testsupport::interceptedModel(models_->preprocessor(),
                                                                               [&](const Features& inputs, const Prediction& predict) {
                                                                                   ++preprocessorCalls;
                                                                                   // Requests the stop from inside the preprocessor.
                                                                                   // That prediction still completes; the check in
                                                                                   // front of the encoder is what ends the pass.
                                                                                   stop.request_stop();
                                                                                   return predict(inputs);
                                                                               }),
                                                 counted(models_->encoder(), encoderCalls)));
    std::stop_source early;
    early.request_stop();
    // Stopped before it began, so the preprocessor is not called. The count of 1 after the second
    // pass therefore belongs to that pass alone.
    failingPass<platform::concurrency::CancellationError>(manager, early.get_token());
    EXPECT_EQ(preprocessorCalls, 0);
    failingPass<platform::concurrency::CancellationError>(manager, stop.get_token());
    EXPECT_EQ(preprocessorCalls, 1);
    EXPECT_EQ(encoderCalls, 0);
}

TEST_F(AsrManagerPipelineFailures, APassReturnsItsAudioInputToTheCache) {
    AsrManager manager(ASRConfig(), *models_);
    // The counterpart of the failing passes: after a window that succeeds the cache must hold the
    // input array too, and clearing it first rules out one left by an earlier test.
    sharedMLArrayCache().clear();
    TdtDecoderState state(2);
    manager.transcribe(recoverySpeech().samples(), state, std::nullopt);
    EXPECT_EQ(sharedMLArrayCache().cachedArrayCount({1, window}, MLMultiArrayDataType::float32), 1u);
}

}  // namespace
}  // namespace sonavox
