/*
 * Runs the manager against coded model packs downloaded from a test hub and compares what it
 * returns with the synthesizer's own answers. The fixture's loader wraps the flow-LM step, so a
 * test can refuse a load, count loads, or hold a synthesis at the start of a chunk. Expected audio
 * comes from a second store on the folder the manager downloaded to, so a manager has to be
 * initialized before that store is made. Exact comparisons use temperature 0 or a fixed seed,
 * since other runs draw fresh noise.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

#include "Sonavox/Shared/AudioWAV.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedMimiEncoder.hpp"
#include "tests/support/CodedPocketTts.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/SafetensorsFile.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedpockettts;
namespace fs = std::filesystem;
namespace st = testsupport::safetensors;
using platform::coreml::MLMultiArray;
using Model = PocketTtsModelStore::Model;
using PocketTtsSynthesizer::AudioFrame;
using PocketTtsSynthesizer::AudioFrameStream;
using PocketTtsSynthesizer::withModelStore;

constexpr auto english = PocketTtsLanguage::english;
constexpr auto german = PocketTtsLanguage::german;
constexpr const char* remote = "Velarim/pocket-tts-coreml";
// Far enough apart that a single sample tells which pack produced it, and both exact as floats, so
// tests can compare them with plain equality.
constexpr float englishCounter = 100;
constexpr float germanCounter = 500;

std::vector<AudioFrame> drain(const AudioFrameStream& stream) {
    std::vector<AudioFrame> frames;
    while (auto frame = stream.next()) frames.push_back(std::move(*frame));
    return frames;
}

// The session is finished before its frames are read, so that the draining loop has an end to
// reach.
std::vector<AudioFrame> drain(PocketTtsSession& session, const std::string& text) {
    session.enqueue(text);
    session.finish();
    return drain(session.frames());
}

// Alike bit for bit: the coded samples hold the NaN of each chunk's first sequence.
bool sameSamples(const std::vector<float>& a, const std::vector<float>& b) {
    // The sizes are compared first because memcmp reads a.size() floats from both. Comparing with
    // == would call two identical results different, as a NaN never equals itself.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Compares the numbering as well as the sound, so frames of a session and of a plain stream differ
// in utteranceIndex even when their samples agree. Lists of different lengths are unequal.
bool sameFrames(const std::vector<AudioFrame>& a, const std::vector<AudioFrame>& b) {
    return std::ranges::equal(a, b, [](const AudioFrame& x, const AudioFrame& y) {
        return sameSamples(x.samples, y.samples) && x.frameIndex == y.frameIndex && x.chunkIndex == y.chunkIndex &&
               x.chunkCount == y.chunkCount && x.utteranceIndex == y.utteranceIndex;
    });
}

// Turns an exception into its text, so that two failures can be compared with each other. Callers
// that only need some failure check the result against "no error".
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Sorted because a directory iterator gives entries in no fixed order. It does not descend into
// subfolders.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Holds whoever passes until released (at most ten seconds).
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        // Never counted down, so waitForOne also succeeds when the caller came by before it was
        // asked.
        ++waiting_;
        changed_.notify_all();
        // The result is ignored on purpose of the limit: after ten seconds the caller goes on, so
        // a broken test ends instead of hanging. Waiting gives up the mutex, which lets release
        // and other callers in.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
    }
    bool waitForOne() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ > 0; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        // Stays open for good, so later chunks pass without stopping.
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Counts whoever arrives and lets them on once `expected` are there together (each waits at most
// ten seconds, so a caller held back elsewhere shows as a meeting that failed).
class Meeting {
public:
    explicit Meeting(int expected) : expected_(expected) {}
    void arrive() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        // With two expected, the first caller waits and the second wakes it, so both count and
        // met_ is 2. If the calls ran one after the other, the first would time out uncounted and
        // the second would find arrived_ at 2 already, leaving met_ at 1.
        if (changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= expected_; })) ++met_;
    }
    int met() {
        const std::lock_guard lock(mutex_);
        return met_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int expected_;
    int arrived_ = 0;
    int met_ = 0;
};

// The coded English and German packs served from the hub (their Mimi counters start at 100 and
// 500), the English one with a second voice "bob" of three positions, and the shared Mimi
// encoder. The flow-LM step signals end of speech at each chunk's first step, so a short chunk
// speaks a few frames.
class PocketTtsManagerTest : public ModelHubTest {
protected:
    void SetUp() override {
        // The base fixture goes first, since the hub used below belongs to it.
        ModelHubTest::SetUp();
        const testsupport::TemporaryDirectory staging;
        coded::writeCodedPack(staging / "v2.1/english", 6, false, englishCounter);
        coded::writeCodedPack(staging / "v2.1/german", 6, false, germanCounter);
        // The parentheses make a vector of six entries, each 3; braces would make one of two
        // entries, 6 and 3.
        st::writeConstantsFile(staging / "v2.1/english", "bob.safetensors", st::file(st::voiceTensors(3, std::vector<std::int64_t>(6, 3))));
        coded::writeCodedMimiEncoder(staging.path());
        testsupport::serveRepository(hub_, remote, "main", testsupport::repositoryFiles(staging.path()));
    }

    // The loader keeps a pointer to the fixture, so managers and stores made with it must not
    // outlive the test. Here they are locals of the test bodies.
    PocketTtsModelStore::ModelLoader loader() {
        return [this](const fs::path& url, const platform::coreml::MLModelConfiguration& configuration) -> Model {
            // The exchange clears the flag as it reads it, so exactly one load is refused and the
            // next goes through. The throw comes before the counter, so a refused load is not
            // counted.
            if (refuseLoads_.exchange(false)) throw PocketTTSError::corruptedModel("coded load refused");
            ++modelLoads_;
            Model model = platform::coreml::MLModel::load(url, configuration);
            // The other models run as they are; the step is the one place where a chunk's start
            // can be seen.
            if (!url.filename().string().starts_with("flowlm_step")) return model;
            return testsupport::interceptedModel(model, [this](const auto& inputs, const auto& predict) {
                // A NaN as the first sequence value marks the first step of a chunk.
                const bool chunkStart = std::isnan(inputs.at("sequence").multiArrayValue()->get(0));
                // Called on the predicting thread before the prediction, so a hook that blocks
                // holds up that synthesis. The hook is a plain std::function, so it must not be
                // assigned while a synthesis may be reading it.
                if (chunkStart && onChunkStart_) onChunkStart_();
                auto outputs = predict(inputs);
                auto eos = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1}, platform::coreml::MLMultiArrayDataType::float32);
                // The first step's -3 counts as end of speech and the later -10 does not.
                eos->set(0, chunkStart ? -3.0F : -10.0F);
                // Plain insert would keep an is_eos the model has already put out.
                outputs.insert_or_assign("is_eos", platform::coreml::MLFeatureValue(eos));
                return outputs;
            });
        };
    }

    // Managers made in one test share a download folder but load their models separately.
    std::unique_ptr<PocketTtsManager> manager(PocketTtsLanguage language = english) {
        return std::make_unique<PocketTtsManager>("alba", language, folder_.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                  PocketTtsComputeUnits{}, loader());
    }

    // A store of its own on the packs a manager downloaded, for the synthesizer's own answers.
    std::shared_ptr<PocketTtsModelStore> reference(PocketTtsLanguage language = english) {
        // This store uses the same loader, so its loads add to modelLoads_ and its syntheses run
        // the hook. Tests that count loads therefore do without it.
        auto store = std::make_shared<PocketTtsModelStore>(language, folder_.path(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                           PocketTtsComputeUnits{}, loader());
        store->loadIfNeeded();
        return store;
    }

    PocketTtsSynthesizer::SynthesisResult direct(const std::shared_ptr<PocketTtsModelStore>& store, const std::string& text,
                                                 const std::string& voice, float temperature, bool deEss, std::int64_t maxTokensPerChunk) {
        // The synthesizer takes its store from the surrounding withModelStore call, so the
        // synthesis has to run inside it. No seed is given, so the result can be repeated only at
        // temperature 0.
        return withModelStore(store, [&] {
            return PocketTtsSynthesizer::synthesize(text, voice, temperature, std::nullopt, deEss, maxTokensPerChunk, english);
        });
    }

    std::vector<platform::log::MemoryLogSink::Entry> managerLog() const {
        std::vector<platform::log::MemoryLogSink::Entry> entries;
        // The sink also collects what other categories write, which would upset the exact counts
        // the tests expect.
        for (const auto& entry : log_->entries()) {
            if (entry.category == "PocketTtsManager") entries.push_back(entry);
        }
        return entries;
    }

    std::atomic<bool> refuseLoads_ = false;
    std::atomic<int> modelLoads_ = 0;
    std::function<void()> onChunkStart_;
};

TEST_F(PocketTtsManagerTest, SpeaksOnlyBetweenInitializeAndCleanup) {
    const auto pocket = manager();
    const auto target = folder_ / "out.wav";
    // A prompt of one position, which takes 1024 values.
    const PocketTtsVoiceData cloned{std::vector<float>(1024, 0.25F), 1, std::nullopt};
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"synthesize", [&] { pocket->synthesize("Hi."); }},
        {"synthesize voiceData", [&] { pocket->synthesize("Hi.", cloned); }},
        {"synthesizeDetailed", [&] { pocket->synthesizeDetailed("Hi."); }},
        {"synthesizeStreaming", [&] { pocket->synthesizeStreaming("Hi."); }},
        {"synthesizeStreaming voiceData", [&] { pocket->synthesizeStreaming("Hi.", cloned); }},
        {"makeSession", [&] { pocket->makeSession(); }},
        {"makeSession voiceData", [&] { pocket->makeSession(cloned); }},
        {"synthesizeToFile", [&] { pocket->synthesizeToFile("Hi.", target); }},
    };
    // Used before the first initialize and again after cleanup, so both states must refuse in the
    // same way. An operation that throws another type escapes the handler and fails the test.
    const auto expectRefused = [&] {
        for (const auto& [name, operation] : operations) {
            try {
                operation();
                ADD_FAILURE() << name << " ran";
            } catch (const PocketTTSError& error) {
                EXPECT_EQ(error.kind(), PocketTTSError::Kind::modelNotFound) << name;
                EXPECT_EQ(error.message(), "PocketTTS model not initialized") << name;
                // The kind wraps the message in "Model ... not found", which is why the text reads
                // twice over.
                EXPECT_STREQ(error.what(), "Model PocketTTS model not initialized not found") << name;
            }
        }
        EXPECT_FALSE(pocket->isAvailable());
        EXPECT_FALSE(fs::exists(target));
    };
    expectRefused();
    EXPECT_TRUE(testsupport::fileRequests(hub_).empty()) << "not even the voice was fetched";

    pocket->initialize();
    EXPECT_TRUE(pocket->isAvailable());
    const auto entries = managerLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "PocketTtsManager initialized");
    EXPECT_EQ(entries[0].type, platform::log::OSLogType::default_);
    EXPECT_FALSE(pocket->synthesize("Hi.").empty());
    // Taken after a synthesis, so the voice has been fetched as well and the second round has
    // nothing left to ask for.
    const auto loads = modelLoads_.load();
    const auto requests = testsupport::fileRequests(hub_).size();

    pocket->cleanup();
    expectRefused();
    pocket->initialize();
    EXPECT_TRUE(pocket->isAvailable());
    EXPECT_FALSE(pocket->synthesize("Hi.").empty());
    EXPECT_EQ(modelLoads_.load(), loads) << "cleanup keeps the models";
    EXPECT_EQ(testsupport::fileRequests(hub_).size(), requests);
}

TEST_F(PocketTtsManagerTest, AFailedInitializeChangesNothingAndTheNextOneLoads) {
    const auto pocket = manager();
    // Refuses the first load of the next initialize; the flag is down again by the time of the
    // second.
    refuseLoads_ = true;
    try {
        pocket->initialize();
        ADD_FAILURE() << "initialized";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.kind(), PocketTTSError::Kind::corruptedModel);
        EXPECT_EQ(error.message(), "coded load refused");
    }
    EXPECT_FALSE(pocket->isAvailable());
    // The message about initializing is logged on success alone.
    EXPECT_TRUE(managerLog().empty());

    pocket->initialize();
    EXPECT_TRUE(pocket->isAvailable());
    EXPECT_EQ(modelLoads_.load(), 4) << "the four models of the pack, loaded after the failure";
    EXPECT_FALSE(pocket->synthesize("Hi.").empty());
}

TEST_F(PocketTtsManagerTest, HandsItsArgumentsToTheSynthesizerUnchangedAndSeedsOnlySessions) {
    const auto pocket = manager();
    pocket->initialize();
    const auto store = reference();
    // At 3 tokens a chunk this text is spoken in other chunks than at 512, which shows in the
    // frame count.
    const std::string text = "Hi there. There hi.";
    // Each pair of neighbours differs in one argument, and the synthesizer's answers differ with it.
    const std::pair<bool, std::int64_t> cases[] = {{true, 3}, {false, 3}, {false, 512}};
    std::vector<PocketTtsSynthesizer::SynthesisResult> answers;
    for (const auto& [deEss, maxTokens] : cases) {
        SCOPED_TRACE(std::to_string(deEss) + " " + std::to_string(maxTokens));
        // The reference holds until the vector grows in the next pass, and it is not used beyond
        // this one.
        const auto& expected = answers.emplace_back(direct(store, text, "alba", 0, deEss, maxTokens));
        const auto detailed = pocket->synthesizeDetailed(text, std::nullopt, 0, deEss, maxTokens);
        EXPECT_TRUE(sameSamples(detailed.samples, expected.samples));
        EXPECT_EQ(detailed.frameCount, expected.frameCount);
        EXPECT_EQ(detailed.eosStep, std::nullopt);
        // The same answer must come from a missing voice, a voice name and voice data, which take
        // different ways through the manager.
        EXPECT_EQ(pocket->synthesize(text, std::string("alba"), 0, deEss, maxTokens), expected.audio);
        EXPECT_EQ(pocket->synthesize(text, store->voiceData("alba"), 0, deEss, maxTokens), expected.audio);
    }
    // Without these two checks the loop would also pass if the manager dropped deEss or the token
    // limit.
    EXPECT_FALSE(sameSamples(answers[0].samples, answers[1].samples));
    EXPECT_NE(answers[1].frameCount, answers[2].frameCount);

    // Drained inside the call, so the store stays in effect until the last frame.
    const auto streamed = withModelStore(store, [&] {
        return drain(PocketTtsSynthesizer::synthesizeStreaming(text, "alba", 0, std::nullopt, 3, english));
    });
    EXPECT_TRUE(sameFrames(drain(pocket->synthesizeStreaming(text, std::nullopt, 0, 3)), streamed));
    EXPECT_TRUE(sameFrames(drain(pocket->synthesizeStreaming(text, store->voiceData("alba"), 0, 3)), streamed));

    const std::string tooSmall = "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero";
    EXPECT_EQ(failure([&] { pocket->synthesize(text, std::nullopt, 0, true, 0); }), tooSmall);
    // The stream is never read here, so the error has to come from the call itself and not from
    // the first frame.
    EXPECT_EQ(failure([&] { pocket->synthesizeStreaming(text, std::nullopt, 0, 0); }), tooSmall);

    // One-shot and streaming synthesis draw fresh noise each time; sessions follow the caller's seed.
    EXPECT_FALSE(sameSamples(pocket->synthesizeDetailed(text, std::nullopt, 1).samples, pocket->synthesizeDetailed(text, std::nullopt, 1).samples));
    EXPECT_FALSE(sameFrames(drain(pocket->synthesizeStreaming(text, std::nullopt, 1)), drain(pocket->synthesizeStreaming(text, std::nullopt, 1))));
    // Gives the frames the synthesizer itself produces for a seed. The session is made with the
    // store in effect and is then drained outside it.
    const auto seeded = [&](std::uint64_t seed) {
        const auto session = withModelStore(store, [&] { return PocketTtsSynthesizer::makeSession(store->voiceData("alba"), 1, seed, english); });
        return drain(*session, text);
    };
    EXPECT_TRUE(sameFrames(drain(*pocket->makeSession(std::nullopt, 1, 7), text), seeded(7)));
    EXPECT_TRUE(sameFrames(drain(*pocket->makeSession(store->voiceData("alba"), 1, 7), text), seeded(7)));
    // A different seed has to change the frames, or the two checks above would hold for a manager
    // that ignores it.
    EXPECT_FALSE(sameFrames(drain(*pocket->makeSession(std::nullopt, 1, 8), text), seeded(7)));
}

TEST_F(PocketTtsManagerTest, AMissingVoiceIsTheDefaultOfTheMoment) {
    const auto pocket = manager();
    pocket->initialize();
    const auto store = reference();
    const auto alba = direct(store, "Hi.", "alba", 0, false, 512);
    const auto bob = direct(store, "Hi.", "bob", 0, false, 512);
    // Everything below tells the voices apart by their sound, so the test stops here if they sound
    // alike.
    ASSERT_FALSE(sameSamples(alba.samples, bob.samples));
    const auto bobSession = [&] {
        const auto session = withModelStore(store, [&] { return PocketTtsSynthesizer::makeSession(store->voiceData("bob"), 1, 3, english); });
        return drain(*session, "Hi.");
    }();

    EXPECT_TRUE(sameSamples(pocket->synthesizeDetailed("Hi.", std::nullopt, 0, false).samples, alba.samples));
    pocket->setDefaultVoice("bob");
    EXPECT_TRUE(sameSamples(pocket->synthesizeDetailed("Hi.", std::nullopt, 0, false).samples, bob.samples));
    // A voice named in the call wins over the default.
    EXPECT_TRUE(sameSamples(pocket->synthesizeDetailed("Hi.", std::string("alba"), 0, false).samples, alba.samples));
    // The expected stream is given a seed and the manager's is not, which makes no difference at
    // temperature 0.
    EXPECT_TRUE(sameFrames(drain(pocket->synthesizeStreaming("Hi.", std::nullopt, 0)), [&] {
        return withModelStore(store, [&] { return drain(PocketTtsSynthesizer::synthesizeStreaming("Hi.", "bob", 0, 1, 512, english)); });
    }()));
    EXPECT_TRUE(sameFrames(drain(*pocket->makeSession(std::nullopt, 1, 3), "Hi."), bobSession));

    // Names are the store's to check.
    pocket->setDefaultVoice("carol");
    const auto storeError = failure([&] { store->voiceData("carol"); });
    EXPECT_NE(storeError, "no error");
    EXPECT_EQ(failure([&] { pocket->synthesize("Hi."); }), storeError);
    EXPECT_EQ(failure([&] { pocket->makeSession(); }), storeError);
}

TEST_F(PocketTtsManagerTest, StreamsAndSessionsOutliveLaterCallsOnTheManager) {
    const auto pocket = manager();
    pocket->initialize();
    const auto store = reference();
    // Worked out before the hook is set, since this synthesis would otherwise stop at the gate
    // too.
    const auto expected = withModelStore(store, [&] {
        return drain(PocketTtsSynthesizer::synthesizeStreaming("Hi.", "alba", 0, std::nullopt, 512, english));
    });

    // Declared before the stream and the session, so it is destroyed after them and the hook never
    // refers to a gate that is gone while they live.
    Gate gate;
    onChunkStart_ = [&] { gate.pass(); };
    const auto stream = pocket->synthesizeStreaming("Hi.", std::nullopt, 0);  // returned while its first step is held
    const auto session = pocket->makeSession(std::nullopt, 0, 1);
    // Makes sure the stream really is in the middle of a step when cleanup and the new default
    // arrive.
    ASSERT_TRUE(gate.waitForOne());
    pocket->cleanup();
    pocket->setDefaultVoice("bob");
    gate.release();
    EXPECT_TRUE(sameFrames(drain(stream), expected));
    auto spoken = drain(*session, "Hi.");
    // Frames of a session carry an utterance index and those of the expected stream do not, so it
    // is cleared before comparing.
    for (auto& frame : spoken) frame.utteranceIndex.reset();
    EXPECT_TRUE(sameFrames(spoken, expected)) << "the session speaks with the voice it was made with";
}

TEST_F(PocketTtsManagerTest, SynthesizesIntoAFileOnlyOnceTheAudioIsThere) {
    const auto pocket = manager();
    pocket->initialize();
    const auto folder = folder_ / "out";
    fs::create_directories(folder / "taken");
    writeFile(folder / "taken" / "inside.txt", "kept");
    const auto target = folder / "speech.wav";
    // Longer than the new audio, so writing over it without cutting it short would leave a tail of
    // x.
    const std::string previous(100000, 'x');
    writeFile(target, previous);
    // Compared after each failure and after the success, so a temporary file left behind would
    // show up.
    const auto before = listing(folder);
    // Drops the message from initialize, so that the saving message can be expected as the single
    // entry at the end.
    log_->clear();

    // Failures of synthesis leave the old file whole.
    EXPECT_EQ(failure([&] { pocket->synthesizeToFile("Hi.", target, std::nullopt, 0, true, 0); }),
              "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_NE(failure([&] { pocket->synthesizeToFile("Hi.", target, std::string("carol")); }), "no error");
    EXPECT_EQ(readFile(target), previous);
    EXPECT_EQ(listing(folder), before);

    // A folder at the target stays as it was.
    EXPECT_THROW(pocket->synthesizeToFile("Hi.", folder / "taken"), fs::filesystem_error);
    EXPECT_EQ(readFile(folder / "taken" / "inside.txt"), "kept");
    EXPECT_EQ(listing(folder), before);
    // The target's folder is not made.
    EXPECT_THROW(pocket->synthesizeToFile("Hi.", folder / "missing" / "speech.wav"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_TRUE(managerLog().empty());

    // At temperature 0 the synthesis on the next line gives the same bytes and can stand as the
    // expected content.
    pocket->synthesizeToFile("Hi.", target, std::nullopt, 0);
    const auto audio = pocket->synthesize("Hi.", std::nullopt, 0);
    const auto written = readFile(target);
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), audio) << "the old, longer file is replaced whole";
    EXPECT_EQ(listing(folder), before);
    const auto entries = managerLog();
    ASSERT_EQ(entries.size(), 1u);
    // The log names the file without its folder.
    EXPECT_EQ(entries[0].message, "Saved synthesized audio to: speech.wav");
    EXPECT_EQ(entries[0].type, platform::log::OSLogType::default_);
}

TEST_F(PocketTtsManagerTest, SynthesesRunAtOnceEachOnItsManagersPack) {
    const auto englishManager = manager(english);
    const auto germanManager = manager(german);
    englishManager->initialize();
    germanManager->initialize();
    // Sample 32 of the coded audio holds the Mimi counter; at() throws if the result is too short
    // to have one.
    const auto counterOfFirstFrame = [](const PocketTtsManager::SynthesisResult& result) { return result.samples.at(32); };

    {  // two managers of different packs
        Meeting meeting(2);
        // Each thread waits inside its first step until the other has reached one too, so a lock
        // held across a whole synthesis would make the meeting fail.
        onChunkStart_ = [&] { meeting.arrive(); };
        PocketTtsManager::SynthesisResult spokenInEnglish, spokenInGerman;
        // De-essing is off, so that the counter can be read from the samples unaltered.
        std::thread first([&] { spokenInEnglish = englishManager->synthesizeDetailed("Hi.", std::nullopt, 0, false); });
        std::thread second([&] { spokenInGerman = germanManager->synthesizeDetailed("Hi.", std::nullopt, 0, false); });
        first.join();
        second.join();
        EXPECT_EQ(meeting.met(), 2);
        EXPECT_EQ(counterOfFirstFrame(spokenInEnglish), englishCounter);
        EXPECT_EQ(counterOfFirstFrame(spokenInGerman), germanCounter);
    }
    {  // two calls on one manager
        Meeting meeting(2);
        // Both threads of the first block have been joined, so nothing reads the hook while it is
        // replaced.
        onChunkStart_ = [&] { meeting.arrive(); };
        std::vector<std::uint8_t> a, b;
        std::thread first([&] { a = germanManager->synthesize("Hi.", std::nullopt, 0); });
        std::thread second([&] { b = germanManager->synthesize("Hi.", std::nullopt, 0); });
        first.join();
        second.join();
        EXPECT_EQ(meeting.met(), 2);
        // The two runs share one set of models, and equal bytes show that neither disturbed the
        // other's state.
        EXPECT_EQ(a, b);
    }
    // The hook still refers to a Meeting whose block has ended, so it is removed.
    onChunkStart_ = nullptr;
}

TEST_F(PocketTtsManagerTest, ClonesSavesAndLoadsVoicesWithoutInitializing) {
    const auto pocket = manager();
    EXPECT_FALSE(pocket->isVoiceCloningAvailable());
    // One second at the 24000 Hz used for the recording below. It gives 13 positions of 1024
    // values, 13312 floats in all.
    const std::vector<float> samples(24000, 0.5F);
    const auto fromSamples = pocket->cloneVoice(samples);
    EXPECT_EQ(fromSamples.promptLength, 13);
    EXPECT_EQ(fromSamples.audioPrompt.size(), 13u * 1024);
    EXPECT_FALSE(fromSamples.cacheSnapshot.has_value());

    const auto recording = folder_ / "speaker.wav";
    const auto wav = AudioWAV::data(samples, 24000, false);
    writeFile(recording, std::string(wav.begin(), wav.end()));
    const auto voiceFile = folder_ / "speaker.voice";
    const auto cloned = pocket->cloneVoiceToFile(recording, voiceFile);
    EXPECT_EQ(cloned.promptLength, 13);
    // Compared with a second clone of the same recording and not with fromSamples, which never
    // went through a WAV file.
    EXPECT_EQ(pocket->cloneVoice(recording).audioPrompt, cloned.audioPrompt);
    const auto loaded = pocket->loadClonedVoice(voiceFile);
    EXPECT_EQ(loaded.audioPrompt, cloned.audioPrompt) << "the file holds the voice returned";
    EXPECT_EQ(loaded.promptLength, 13);
    EXPECT_FALSE(loaded.cacheSnapshot.has_value());

    // Claims 13 positions but holds 3 * 1024 = 3072 values. Loading divides what the file holds by
    // 1024 and gives 3, so the claimed length is not kept.
    const PocketTtsVoiceData shortened{std::vector<float>(cloned.audioPrompt.begin(), cloned.audioPrompt.begin() + 3 * 1024), 13,
                                       std::nullopt};
    pocket->saveClonedVoice(shortened, voiceFile);
    EXPECT_EQ(pocket->loadClonedVoice(voiceFile).promptLength, 3) << "the length comes from the file's size";
    // The manager passes on the voice cloner's own error, so the two texts must be the same.
    EXPECT_EQ(failure([&] { pocket->loadClonedVoice(folder_ / "none.voice"); }),
              failure([&] { PocketTtsVoiceCloner::loadVoice(folder_ / "none.voice"); }));
    EXPECT_THROW(pocket->saveClonedVoice(cloned, folder_ / "missing" / "x.voice"), fs::filesystem_error);
    EXPECT_THROW(pocket->cloneVoiceToFile(recording, folder_ / "missing" / "x.voice"), fs::filesystem_error);
    // Cloning has worked several times by now, yet this answer depends on the store's pack, which
    // initialize finds.
    EXPECT_FALSE(pocket->isVoiceCloningAvailable()) << "the store has not found its pack yet";

    pocket->initialize();
    EXPECT_TRUE(pocket->isVoiceCloningAvailable());
    // A voice cloned and saved before initialize can be spoken with afterwards.
    EXPECT_FALSE(pocket->synthesize("Hi.", loaded).empty());
}

}  // namespace
}  // namespace sonavox
