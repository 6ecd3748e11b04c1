/*
 * Checks the manager from construction to concurrent use. The first tests install idle models and
 * look at what the manager derives from a set: decoder layers, availability, vocabulary, clones,
 * cached arrays and progress streams. The later fixtures load a coded set once per suite and
 * transcribe a planted recording as samples, buffers and files, comparing text, token timings and
 * word timings with the plan. The array cache and the TMPDIR variable are shared by the whole
 * process, so tests that look at them first bring them into a known state.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Pipeline.hpp"
#include "Sonavox/ASR/Parakeet/WordTiming.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/MLArrayCache.hpp"
#include "platform/AVFAudio/AVAudioError.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/LongAudioTesting.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

using namespace asrmanagertesting;
using platform::avfaudio::AVAudioCommonFormat;
using platform::avfaudio::AVAudioFormat;
using platform::avfaudio::AVAudioPCMBuffer;
using platform::log::OSLogType;
using testsupport::AudioFileType;
using Version = AsrModelVersion;

const std::vector<std::int64_t> windowShape{1, ASRConstants::maxModelSamples};

// A stand-in for every model of a set whose models are never run.
AsrModels::Model idleModel() {
    // Built on the first call and shared afterwards, so each role of an idle set holds the same
    // model.
    static const auto model = testsupport::FixtureModel("Idle")
                                  .input("x", MLMultiArrayDataType::float32, {1})
                                  .output("y", MLMultiArrayDataType::float32, {1})
                                  .scripted([](const auto& inputs, auto*) { return inputs; });
    return model;
}

// Passing false for withEncoder leaves the encoder null, as in a fused set whose preprocessor also
// does the encoding. The CTC head is null in either case.
AsrModels idleSet(Version version, bool withEncoder = true, AsrModels::Vocabulary vocabulary = {}) {
    return AsrModels(withEncoder ? idleModel() : nullptr, idleModel(), idleModel(), idleModel(), nullptr, {},
                     std::move(vocabulary), version);
}

TEST(AsrManager, VersionDecidesLayersAndMelContextUnlessOverridden) {
    struct Row {
        std::optional<Version> version;
        std::int64_t decoderLayers;
        bool melChunkContext;
    };
    const Row rows[] = {{std::nullopt, 2, true},  {Version::v2, 2, true},      {Version::v3, 2, false},
                        {Version::redux, 2, false}, {Version::ultra, 2, false}, {Version::tessel2, 2, false},
                        {Version::tdtCtc110m, 1, true}, {Version::tdtJa, 2, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version ? std::string(name(*row.version)) : "no set");
        const auto models = row.version ? std::optional(idleSet(*row.version)) : std::nullopt;
        const AsrManager manager(ASRConfig(), models);
        EXPECT_EQ(manager.modelVersion(), row.version);
        EXPECT_EQ(manager.decoderLayerCount(), row.decoderLayers);
        EXPECT_EQ(manager.melChunkContext(), row.melChunkContext);
        // Both values are tried for each version, so at least one of them contradicts the
        // version's default and shows that the configured value wins.
        for (const bool override : {false, true}) {
            const AsrManager overridden(ASRConfig(16000, TdtConfig::default_(), 1024, 4, true, 480000, override), models);
            EXPECT_EQ(overridden.melChunkContext(), override);
        }
    }
    // The arguments are positional: 3 is the chunk concurrency, the nullopt leaves the mel context
    // to the version, and the last three are arbitration, seam gap repair and its minimum gap in
    // seconds.
    const AsrManager manager(ASRConfig(16000, TdtConfig::default_(), 1024, 3, true, 480000, std::nullopt, true, false, 2.5),
                             std::nullopt);
    EXPECT_EQ(manager.parallelChunkConcurrency(), 3);
    EXPECT_TRUE(manager.dualDecodeArbitration());
    EXPECT_FALSE(manager.seamGapRepair());
    EXPECT_EQ(manager.seamGapRepairMinGapSeconds(), 2.5);
}

TEST(AsrManager, AvailabilityNeedsEveryModelTheVersionRuns) {
    EXPECT_FALSE(AsrManager(ASRConfig(), std::nullopt).isAvailable());
    // This version is available without an encoder, while the v3 set below is not.
    EXPECT_TRUE(AsrManager(ASRConfig(), idleSet(Version::tdtCtc110m, false)).isAvailable());
    EXPECT_TRUE(AsrManager(ASRConfig(), idleSet(Version::v2)).isAvailable());

    AsrManager v3(ASRConfig(), idleSet(Version::v3, false));
    EXPECT_FALSE(v3.isAvailable());
    // Availability follows the models held at the moment of the question: adding the encoder
    // completes the set, and a null joint model breaks it again.
    v3.setEncoderModel(idleModel());
    EXPECT_TRUE(v3.isAvailable());
    v3.setJointModel(nullptr);
    EXPECT_FALSE(v3.isAvailable());

    // Models set one by one, with no set recorded: the preprocessor stands for the front end.
    AsrManager loose(ASRConfig(), std::nullopt);
    loose.setDecoderModel(idleModel());
    loose.setJointModel(idleModel());
    EXPECT_FALSE(loose.isAvailable());
    loose.setPreprocessorModel(idleModel());
    EXPECT_TRUE(loose.isAvailable());
}

TEST(AsrManager, LoadingInstallsTheModelsVocabularyAndPunctuation) {
    const CapturedLog log;
    AsrManager manager(ASRConfig(), std::nullopt);
    EXPECT_TRUE(manager.vocabulary()->empty());
    // With no vocabulary loaded the manager answers with built-in ids. Loading a set below
    // replaces them with the ids whose pieces are punctuation in that vocabulary.
    EXPECT_EQ(manager.punctuationTokenIds(), (std::unordered_set<std::int64_t>{7883, 7956, 8020}));
    EXPECT_EQ(manager.asrModels(), nullptr);

    // Id 2 carries a word marker in front of its question mark and must still be found as
    // punctuation; id 0 is a plain word and must not.
    const auto set = idleSet(Version::v2, true, {{0, "\u2581a"}, {1, "."}, {2, "\u2581?"}, {3, "!"}});
    manager.loadModels(set);
    EXPECT_EQ(log.messages("ASR", OSLogType::info),
              (std::vector<std::string>{"Loading AsrManager with provided models",
                                        "AsrManager loaded successfully with provided models"}));
    EXPECT_EQ(*manager.vocabulary(), set.vocabulary());
    EXPECT_EQ(manager.punctuationTokenIds(), (std::unordered_set<std::int64_t>{1, 2, 3}));
    ASSERT_NE(manager.asrModels(), nullptr);
    EXPECT_EQ(manager.asrModels()->version(), Version::v2);
    EXPECT_EQ(manager.decoderModel(), set.decoder());
    EXPECT_EQ(manager.encoderModel(), set.encoder());
}

TEST(AsrManager, ConvertsTokenIdsToText) {
    const AsrManager manager(ASRConfig(), idleSet(Version::v2, true,
                                                  {{0, "\u2581Guten"}, {1, "\u2581Tag"}, {2, "."}, {3, "\u2581"},
                                                   {4, ""}, {5, "\t\u2581zeile\n"}}));
    // Ids that are not in the vocabulary (99) and empty pieces (4) add nothing. Word markers
    // become spaces and leading whitespace is cut, so two bare markers give an empty text and the
    // tab before "zeile" goes, while its trailing newline stays.
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> cases = {
        {{}, ""},
        {{0, 1, 2}, "Guten Tag."},
        {{0, 99, 4, 1}, "Guten Tag"},
        {{3, 3}, ""},
        {{5}, "zeile\n"},
    };
    for (const auto& [ids, text] : cases) EXPECT_EQ(manager.convertTokensToText(ids), text);
}

TEST(AsrManager, SettersReplaceOnlyWhatTheyName) {
    AsrManager manager(ASRConfig(), idleSet(Version::v2, true, {{0, "\u2581alt"}}));
    const auto models = manager.preprocessorModel();
    manager.setVocabulary({{0, "\u2581neu"}, {1, "!"}});
    manager.setPunctuationTokenIds({1});
    // Replaces the recorded set alone. The layer count follows it down to 1, but the vocabulary
    // set above and the single models stay, including an encoder that the new set does not have.
    manager.setAsrModels(std::make_shared<const AsrModels>(idleSet(Version::tdtCtc110m, false)));

    EXPECT_EQ(manager.convertTokensToText({0, 1}), "neu!");
    EXPECT_EQ(manager.punctuationTokenIds(), (std::unordered_set<std::int64_t>{1}));
    EXPECT_EQ(manager.decoderLayerCount(), 1);
    EXPECT_EQ(manager.preprocessorModel(), models);
    EXPECT_TRUE(manager.encoderModel());
    EXPECT_TRUE(manager.predictionOptions().outputBackings.empty());
}

TEST(AsrManager, NormalizesTimingTokensAndExtractsNamedFeatures) {
    // Unlike the conversion of whole token lists, nothing is trimmed here: a leading marker stays
    // as a space, which tells where a new word begins.
    const std::vector<std::pair<std::string, std::string>> pieces{
        {"\u2581Tag", " Tag"}, {"\u2581\u2581", "  "}, {"ke", "ke"}, {"", ""}, {"a\u2581b", "a b"}};
    for (const auto& [piece, token] : pieces) EXPECT_EQ(AsrManager::normalizedTimingToken(piece), token) << piece;

    const auto encoder = AsrManager::Pipeline::createScalarArray(3, {1}, MLMultiArrayDataType::float32);
    const auto length = AsrManager::Pipeline::createScalarArray(7, {1}, MLMultiArrayDataType::int32);
    const platform::coreml::MLDictionaryFeatureProvider output({{"encoder", encoder}, {"encoder_length", length}});
    const auto arrays = AsrManager::Pipeline::extractFeatureValues(output, {{"encoder", ""}, {"encoder_length", ""}});
    EXPECT_EQ(arrays.size(), 2u);
    EXPECT_EQ(arrays.at("encoder"), encoder);
    EXPECT_EQ(arrays.at("encoder_length"), length);
    try {
        // The second string of each pair is appended to the error message when the feature is
        // missing. The encoder is there, so the error must name the decoder.
        AsrManager::Pipeline::extractFeatureValues(output, {{"encoder", ""}, {"decoder", " in the joint output"}});
        // Without this line the test would pass silently if no error were thrown.
        FAIL() << "extracted";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_NE(std::string(error.what()).find("Missing decoder in the joint output"), std::string::npos) << error.what();
    }
}

TEST(AsrManager, WorkerClonesShareTheSetAndExistOnlyWhileOneIsInstalled) {
    AsrManager manager(ASRConfig(16000, TdtConfig::default_(), 1024, 2), std::nullopt);
    // A clone needs an installed set, so a manager without one returns null instead of an unusable
    // worker.
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);

    manager.loadModels(idleSet(Version::v3, true, {{0, "\u2581a"}}));
    const auto clone = manager.makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->config(), manager.config());
    EXPECT_EQ(clone->preprocessorModel(), manager.preprocessorModel());
    EXPECT_EQ(clone->encoderModel(), manager.encoderModel());
    EXPECT_EQ(clone->decoderModel(), manager.decoderModel());
    EXPECT_EQ(clone->jointModel(), manager.jointModel());
    EXPECT_EQ(*clone->vocabulary(), *manager.vocabulary());
    // The models are shared but the progress stream is not, so a worker's session cannot be
    // mistaken for the manager's.
    EXPECT_NE(clone->transcriptionProgressStream(), manager.transcriptionProgressStream());

    manager.cleanup();
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);
    // The clone holds its own references to the models, so a cleanup of the manager it came from
    // does not disable it.
    EXPECT_TRUE(clone->isAvailable());
}

TEST(AsrManager, ConstructionPrewarmsTheSharedCacheWhichResetAndCleanupEmpty) {
    auto& cache = sharedMLArrayCache();
    // The cache belongs to the process. Arrays left by earlier tests would otherwise satisfy the
    // counts below without any prewarming by the constructor.
    cache.clear();
    AsrManager manager(ASRConfig(), idleSet(Version::v3));
    EXPECT_GT(cache.cachedArrayCount(windowShape, MLMultiArrayDataType::float32), 0u);
    EXPECT_GT(cache.cachedArrayCount({1}, MLMultiArrayDataType::int32), 0u);
    EXPECT_GT(cache.cachedArrayCount({2, 1, 640}, MLMultiArrayDataType::float32), 0u);

    // A reset empties the cache but keeps the models, so the manager stays available.
    manager.reset();
    EXPECT_EQ(cache.cachedArrayCount(windowShape, MLMultiArrayDataType::float32), 0u);
    EXPECT_TRUE(manager.isAvailable());

    // The reset has just emptied the cache. Without a new entry the zero count after the cleanup
    // would prove nothing.
    cache.prewarm({{windowShape, MLMultiArrayDataType::float32}});
    manager.cleanup();
    EXPECT_EQ(cache.cachedArrayCount(windowShape, MLMultiArrayDataType::float32), 0u);
}

TEST(AsrManager, ConstructionOpensAProgressSession) {
    AsrManager manager(ASRConfig(), std::nullopt);
    const auto stream = manager.transcriptionProgressStream();
    // A session starts with the value 0.0, which can be read before any transcription has begun.
    EXPECT_EQ(stream.next(), 0.0);
    EXPECT_EQ(manager.transcriptionProgressStream(), stream);
}

// A recording of a greeting with words of several pieces, punctuation and every duration.
class AsrManagerEndToEnd : public ::testing::Test {
protected:
    // Runs once per suite, and again for the suite of the derived fixture below. Loading the coded
    // set here spares each test the work.
    static void SetUpTestSuite() {
        fixture_ = new CodedParakeet(CodedParakeet()
                                         .piece(10, "\u2581Guten")
                                         .piece(11, "\u2581Tag")
                                         .piece(12, ",")
                                         .piece(13, "\u2581wie")
                                         .piece(14, "\u2581geht")
                                         .piece(15, "'s")
                                         .piece(16, "?")
                                         .piece(17, "\u2581Dan")
                                         .piece(18, "ke"));
        models_ = new AsrModels(loadCoded(*fixture_));
        // The recording is static and the calls below append to it. Starting afresh keeps a second
        // suite from planting its tokens after those of the first.
        speech_ = CodedSpeech();
        // Quiet stretches and tokens advance a frame counter: the four quiet frames put token 10
        // on frame 4, its two frames and one quiet frame put token 11 on frame 7. The whole plan
        // is 39 frames, or 3.12 s.
        speech_.quiet(4).token(10, 2).quiet(1).token(11, 3).token(12).quiet(5).token(13, 4).token(14).token(15, 2)
            .token(16).quiet(8).token(17).token(18, 3).quiet(3);
    }
    static void TearDownTestSuite() {
        delete models_;
        delete fixture_;
    }

    // Gives a new manager over the shared set, so a test may clean up or reload its own without
    // touching those of other tests.
    std::shared_ptr<AsrManager> manager(const ASRConfig& config = ASRConfig()) const {
        return std::make_shared<AsrManager>(config, *models_);
    }

    void expectPlanted(const ASRResult& result) const {
        EXPECT_EQ(result.text, "Guten Tag, wie geht's? Danke");
        // Returns from this helper when there are no timings, before the optional is dereferenced
        // below.
        ASSERT_TRUE(result.tokenTimings);
        expectTimings(*result.tokenTimings, plantedTimings(speech_, *fixture_));
        // A word runs from the start of its first piece to the end of its last. The pieces of
        // "geht's?" sit on frames 20, 21 and 23; with the emission delay of one frame they span 19
        // * 0.08 = 1.52 to 22 * 0.08 + 0.08 = 1.84.
        const std::vector<WordTiming> words{
            {"Guten", 0.24, 0.40}, {"Tag,", 0.48, 0.80}, {"wie", 1.20, 1.52}, {"geht's?", 1.52, 1.84}, {"Danke", 2.48, 2.80}};
        const auto built = buildWordTimings(*result.tokenTimings);
        ASSERT_EQ(built.size(), words.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(built[i].word, words[i].word);
            EXPECT_NEAR(built[i].startTime, words[i].startTime, 1e-9);
            EXPECT_NEAR(built[i].endTime, words[i].endTime, 1e-9);
        }
        EXPECT_EQ(result.confidence, 1.0f);
    }

    static std::shared_ptr<AVAudioPCMBuffer> buffer(const std::vector<float>& samples, double sampleRate) {
        const auto format = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false);
        auto buffer = AVAudioPCMBuffer::make(format, static_cast<std::uint32_t>(samples.size()));
        // The capacity given to make is not yet a length: the frame length tells readers how many
        // of the frames hold audio.
        buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
        // With one channel that is not interleaved, the samples lie in one block and can be copied
        // in one go.
        std::memcpy(buffer->floatChannelData(0)->samples, samples.data(), samples.size() * sizeof(float));
        return buffer;
    }

    static inline CodedParakeet* fixture_ = nullptr;
    static inline AsrModels* models_ = nullptr;
    static inline CodedSpeech speech_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(AsrManagerEndToEnd, SamplesBuffersAndFilesAt16And44kHzGiveThePlantedTextAndTimings) {
    const auto manager = this->manager();
    const auto samples = speech_.samples();
    {
        SCOPED_TRACE("samples");
        // The state has to match the decoder layers of the set: two here, one for the fused set in
        // the next test.
        TdtDecoderState state(2);
        const auto result = manager->transcribe(samples, state, std::nullopt);
        expectPlanted(result);
        EXPECT_EQ(result.duration, static_cast<double>(samples.size()) / 16000.0);
    }
    for (const double rate : {16000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        TdtDecoderState bufferState(2);
        const auto fromBuffer = manager->transcribe(*buffer(speech_.samples(rate), rate), bufferState, std::nullopt);
        expectPlanted(fromBuffer);
        // The duration must come out as 39 * 0.08 = 3.12 s at both rates, so resampling may
        // neither lengthen nor shorten the recording.
        EXPECT_NEAR(fromBuffer.duration, speech_.frameCount() * 0.08, 1e-9);

        const auto file = directory_ / ("speech-" + std::to_string(static_cast<int>(rate)) + ".wav");
        testsupport::writeAudioFile(file, speech_.samples(rate), 1, static_cast<int>(rate), AudioFileType::wav16);
        TdtDecoderState fileState(2);
        expectPlanted(manager->transcribe(file, fileState, std::nullopt));
    }
}

TEST_F(AsrManagerEndToEnd, PredictionOptionsReachTheFrontEnd) {
    // A fused set: its preprocessor alone gives the encoder output.
    const auto fused = CodedParakeet(CodedParakeetVersion::tdtCtc110m())
                           .piece(10, "\u2581Guten").piece(11, "\u2581Tag").piece(12, ",").piece(13, "\u2581wie")
                           .piece(14, "\u2581geht").piece(15, "'s").piece(16, "?").piece(17, "\u2581Dan").piece(18, "ke");
    AsrManager manager(ASRConfig(), loadCoded(fused, Version::tdtCtc110m));
    // Starts at 0, so that a positive length after the transcription shows that this very array
    // was used.
    const auto frames = AsrManager::Pipeline::createScalarArray(0, {1}, MLMultiArrayDataType::int32);
    manager.setPredictionOptions({.outputBackings = {{"encoder_length", frames}}});
    TdtDecoderState state(1);
    EXPECT_EQ(manager.transcribe(speech_.samples(), state, std::nullopt).text, "Guten Tag, wie geht's? Danke");
    EXPECT_GT(frames->get(0), 0);  // the prediction wrote into the backing
}

TEST_F(AsrManagerEndToEnd, OnlyInputLongerThanAWindowRunsAProgressSession) {
    const auto manager = this->manager();
    const auto opened = manager->transcriptionProgressStream();
    auto window = speech_.samples();
    // Pads the recording with silence to exactly one window, the longest input that runs without a
    // progress session. The planted timings do not move, since the silence comes after the speech.
    window.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);
    TdtDecoderState state(2);
    expectPlanted(manager->transcribe(window, state, std::nullopt));
    // The same stream is still current, so the session opened at construction has not been used
    // up.
    EXPECT_EQ(manager->transcriptionProgressStream(), opened);

    // One sample more crosses the limit. The session then reports on the stream fetched before the
    // first transcription.
    window.push_back(0.0f);
    expectPlanted(manager->transcribe(window, state, std::nullopt));
    EXPECT_EQ(opened.next(), 0.0);
    std::vector<double> reported;
    while (const auto value = opened.next()) reported.push_back(*value);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), 1.0);
    // Once a session has ended, the manager offers a new stream, so a caller has to fetch it again
    // for the next recording.
    EXPECT_NE(manager->transcriptionProgressStream(), opened);
}

// Files go to a temporary folder of the test's own, where it sees every store left behind.
class AsrManagerFiles : public AsrManagerEndToEnd {
protected:
    // Set per test and after the base class has made directory_, so the audio files written there
    // lie outside the watched folder and do not count as stores.
    void SetUp() override { environment_.set("TMPDIR", temporary_.path()); }

    bool temporaryFolderIsEmpty() const { return std::filesystem::is_empty(temporary_.path()); }

    std::filesystem::path write(const std::string& name, std::vector<float> samples) const {
        const auto file = directory_ / name;
        testsupport::writeAudioFile(file, samples, 1, 16000, AudioFileType::wavFloat);
        return file;
    }

    // Declared before environment_, so it is destroyed after it and the folder outlasts the object
    // that manages the variable.
    testsupport::TemporaryDirectory temporary_;
    testsupport::ScopedEnvironment environment_;
};

TEST_F(AsrManagerFiles, StreamingReadsFilesAboveTheThresholdThroughADiskBackedStore) {
    // The disk-backed road cuts the recording at the end of its sound: a hum keeps the quiet
    // frames after the last token.
    auto samples = longaudiotesting::withHumAfterSpeech(speech_);
    // The threshold equals the length of the first file. The second file is one sample longer,
    // which tests that only lengths strictly above the threshold take the disk-backed road.
    const auto threshold = static_cast<std::int64_t>(samples.size());
    // Whether a store was on disk while the front end ran.
    std::vector<bool> stored;
    const auto preprocessor = testsupport::interceptedModel(models_->preprocessor(), [&](const auto& inputs, const auto& predict) {
        // Looks at the folder while the prediction is under way, because the store is gone again
        // by the time transcribe returns.
        stored.push_back(!temporaryFolderIsEmpty());
        return predict(inputs);
    });
    const auto models = withFrontEnd(*models_, preprocessor, models_->encoder());
    const auto manager = std::make_shared<AsrManager>(ASRConfig(16000, TdtConfig::default_(), 1024, 4, true, threshold), models);
    const auto atThreshold = write("at.wav", samples);
    samples.push_back(0.0f);
    const auto above = write("above.wav", samples);

    TdtDecoderState state(2);
    expectPlanted(manager->transcribe(atThreshold, state, std::nullopt));
    expectPlanted(manager->transcribe(above, state, std::nullopt));
    // One entry per transcription: the recording fits into one window, so the front end runs once
    // for each file.
    EXPECT_EQ(stored, (std::vector<bool>{false, true}));
    EXPECT_TRUE(temporaryFolderIsEmpty());

    // With streaming turned off, the file above the threshold is read into memory as well.
    const auto inMemory = std::make_shared<AsrManager>(ASRConfig(16000, TdtConfig::default_(), 1024, 4, false, threshold), models);
    expectPlanted(inMemory->transcribe(above, state, std::nullopt));
    EXPECT_EQ(stored.back(), false);
}

TEST_F(AsrManagerFiles, DiskBackedPathChecksAvailabilityThenLengthAndLeavesNoStore) {
    // One sample short of 0.3 s at 16 kHz, which is rejected as too short once models are loaded.
    const auto shortFile = write("short.wav", std::vector<float>(4799, 0.1f));
    AsrManager unloaded(ASRConfig(), std::nullopt);
    // The file is too short as well, so getting this error shows that availability is checked
    // before the length.
    EXPECT_EQ(caught<ASRError>([&] { unloaded.transcribeDiskBacked(shortFile, std::nullopt); }).kind(),
              ASRError::Kind::notInitialized);

    const auto manager = this->manager();
    EXPECT_EQ(caught<ASRError>([&] { manager->transcribeDiskBacked(shortFile, std::nullopt); }).kind(),
              ASRError::Kind::invalidAudioData);
    EXPECT_TRUE(temporaryFolderIsEmpty());

    // Silence of up to one window runs no progress session; a sample more runs one to its end.
    const auto opened = manager->transcriptionProgressStream();
    // 240000 samples at 16 kHz are 15 s, exactly one window.
    const auto window = manager->transcribeDiskBacked(write("window.wav", std::vector<float>(240000)), std::nullopt);
    EXPECT_EQ(window.text, "");
    EXPECT_EQ(window.duration, 15.0);
    EXPECT_EQ(manager->transcriptionProgressStream(), opened);
    EXPECT_EQ(manager->transcribeDiskBacked(write("long.wav", std::vector<float>(240001)), std::nullopt).text, "");
    EXPECT_EQ(opened.next(), 0.0);
    // Stays empty if the stream ends without another value, and the comparison with 1.0 then
    // fails.
    std::optional<double> last;
    while (const auto value = opened.next()) last = value;
    EXPECT_EQ(last, 1.0);
    EXPECT_TRUE(temporaryFolderIsEmpty());

    manager->cleanup();
    EXPECT_EQ(caught<ASRError>([&] { manager->transcribeDiskBacked(shortFile, std::nullopt); }).kind(),
              ASRError::Kind::notInitialized);
}

TEST_F(AsrManagerFiles, UnreadableFilesFailWithThePlatformsError) {
    const auto missing = directory_ / "missing.wav";
    for (const bool streaming : {true, false}) {
        const auto manager = this->manager(ASRConfig(16000, TdtConfig::default_(), 1024, 4, streaming));
        TdtDecoderState state(2);
        // Both roads, streaming and in memory, must let the platform's error through and not turn
        // it into an ASRError.
        EXPECT_THROW(manager->transcribe(missing, state, std::nullopt), platform::avfaudio::AVAudioError);
    }
}

TEST_F(AsrManagerEndToEnd, CleanupReleasesTheSetKeepsTheVocabularyAndAllowsLoadingAgain) {
    const CapturedLog log;
    const auto manager = this->manager();
    // Fetched before the cleanup, to compare its contents with what the manager still answers
    // afterwards.
    const auto vocabulary = manager->vocabulary();
    manager->cleanup();
    EXPECT_EQ(log.messages("ASR", OSLogType::info).back(), "AsrManager resources cleaned up");
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(manager->asrModels(), nullptr);
    EXPECT_EQ(manager->preprocessorModel(), nullptr);
    EXPECT_EQ(manager->encoderModel(), nullptr);
    EXPECT_EQ(*manager->vocabulary(), *vocabulary);

    TdtDecoderState state(2);
    EXPECT_EQ(caught<ASRError>([&] { manager->transcribe(speech_.samples(), state, std::nullopt); }).kind(),
              ASRError::Kind::notInitialized);
    manager->loadModels(*models_);
    // Reuses the state of the refused call above, so a refusal must leave the state fit for the
    // next transcription.
    expectPlanted(manager->transcribe(speech_.samples(), state, std::nullopt));
}

TEST_F(AsrManagerEndToEnd, ClonesAndOneManagerTranscribeInParallel) {
    const auto manager = this->manager();
    // The manager appears twice, so two threads use one object at the same time, while the two
    // clones run beside it on the same models.
    std::vector<std::shared_ptr<AsrManager>> workers{manager, manager, manager->makeWorkerClone(), manager->makeWorkerClone()};
    const auto samples = speech_.samples();
    // Sized before the threads start. Each thread writes only its own three slots, for example
    // worker 2 in round 1 writes slot 7, so no lock is needed.
    std::vector<std::string> texts(workers.size() * 3);
    {
        // The threads join at the end of this block, before the texts are read.
        std::vector<std::jthread> threads;
        for (std::size_t w = 0; w < workers.size(); ++w) {
            // The index is captured by value because the loop changes it while earlier threads are
            // still running.
            threads.emplace_back([&, w] {
                for (int round = 0; round < 3; ++round) {
                    TdtDecoderState state(2);
                    texts[w * 3 + static_cast<std::size_t>(round)] = workers[w]->transcribe(samples, state, std::nullopt).text;
                }
            });
        }
    }
    for (const auto& text : texts) EXPECT_EQ(text, "Guten Tag, wie geht's? Danke");
}

TEST_F(AsrManagerEndToEnd, CleanupDuringATranscriptionEndsItCleanly) {
    const auto manager = this->manager();
    const auto samples = speech_.samples();
    // Declared before the thread that sets it: the jthread joins in its destructor, while the flag
    // still exists.
    std::atomic<bool> done = false;
    std::jthread transcriber([&] {
        for (int round = 0; round < 5; ++round) {
            TdtDecoderState state(2);
            // A round may meet the manager with or without models. It must give either the full
            // text or the error for a missing set; a shortened text fails the test, and another
            // exception type would leave the thread and end the process.
            try {
                EXPECT_EQ(manager->transcribe(samples, state, std::nullopt).text, "Guten Tag, wie geht's? Danke");
            } catch (const ASRError& error) {
                EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
            }
        }
        done = true;
    });
    // Cleans up and reloads until the five rounds are over, so that the changes fall at varying
    // points of a transcription.
    while (!done) {
        manager->cleanup();
        manager->loadModels(*models_);
    }
}

}  // namespace
}  // namespace sonavox
