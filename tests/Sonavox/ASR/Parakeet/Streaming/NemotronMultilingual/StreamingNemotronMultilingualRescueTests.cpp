/*
 * Exercises the manager's second pass over blank spans: loud stretches that gave no word are
 * decoded again from a fresh state, and what comes out is merged into the transcript by time.
 * RescueManager feeds the span tracker directly; later tests push coded speech through process and
 * finish and read transcript, timings, statistics and log. The threshold and the off switch are
 * environment settings cached for the process, so a changed variable must be reread before it has
 * an effect. EncoderGate holds or fails one chosen encoder prediction, which places errors and
 * competing calls inside a rescue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/MultilingualManagerFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace sonavox {
namespace {

using namespace multilingualtesting;
using platform::log::OSLogType;
using testsupport::CodedSpeech;

// One frame, 0.08 s in the timings below, so the audio runs at 16 kHz. A chunk is 14 frames or
// 1.12 s.
constexpr std::size_t window = 1280;
constexpr std::size_t chunkSamples = 17920;

// A manager that records the chunks it decodes and lets a test drive the span tracker.
class RescueManager : public TestedManager {
public:
    // In decoding order. Chunks of a rescue show up here as well, because it goes through
    // processChunk like live audio.
    std::vector<std::vector<float>> decoded;

    using Manager::closeSpanAndMaybeRescue;
    using Manager::updateRescueSpans;

protected:
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> next, bool& consumed) override {
        // Copied because the span is a mere view, and stored before the call so that a chunk whose
        // decoding throws is kept too.
        decoded.emplace_back(chunk.begin(), chunk.end());
        TestedManager::processChunk(chunk, next, consumed);
    }
};

// Settings read once per process are read again afterwards; the manager's log is kept.
class MultilingualRescue : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override {
        platform::log::setSink(previous_);
        // Has to come before the reread; the other way round the cached settings would carry this
        // test's values into the next one.
        environment_.reset();
        Manager::rereadEnvironmentSettings();
    }
    // Keeps log order, so the first message belongs to the first span.
    std::vector<std::string> rescueMessages() const {
        std::vector<std::string> found;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "NemotronMultilingualStreaming" && entry.message.starts_with("Blank-span rescue")) {
                found.push_back(entry.message);
            }
        }
        return found;
    }
    void useThreshold(const std::string& value) {
        environment_->set("SONAVOX_RESCUE_RMS_THRESHOLD", value);
        Manager::rereadEnvironmentSettings();
    }

    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
    // Optional so that TearDown can end it early. A plain member would last until the fixture is
    // destroyed, which is after the reread.
    std::optional<testsupport::ScopedEnvironment> environment_{std::in_place};
};

TEST_F(MultilingualRescue, SettingsAndLexicalContent) {
    // Zero and negative numbers are taken as they are; a word, or a number with a space in front,
    // falls back to 0.0025.
    for (const auto& [value, expected] : std::vector<std::pair<std::optional<std::string>, float>>{
             {std::nullopt, 0.0025f}, {"0.01", 0.01f}, {"0", 0.0f}, {"-1e-3", -0.001f}, {"loud", 0.0025f}, {" 0.01", 0.0025f},
             {"", 0.0025f}}) {
        environment_->assign("SONAVOX_RESCUE_RMS_THRESHOLD", value);
        Manager::rereadEnvironmentSettings();
        EXPECT_EQ(Manager::rescueRmsThreshold(), expected) << value.value_or("unset");
    }
    // The variable disables and the expectation says enabled, so the sense flips: "0", "false" and
    // "No" leave the rescue on, "1" and "yes" turn it off.
    for (const auto& [value, enabled] : std::vector<std::pair<std::optional<std::string>, bool>>{
             {std::nullopt, true}, {"0", true}, {"false", true}, {"No", true}, {"1", false}, {"yes", false}, {"", false}}) {
        environment_->assign("SONAVOX_DISABLE_BLANK_RESCUE", value);
        Manager::rereadEnvironmentSettings();
        EXPECT_EQ(Manager::blankRescueEnabled(), enabled) << value.value_or("unset");
    }
    // Set without a reread: the answer stays that of the last row, which proves the value is
    // cached.
    environment_->set("SONAVOX_DISABLE_BLANK_RESCUE", "0");
    EXPECT_FALSE(Manager::blankRescueEnabled());

    // Letters, digits and number signs of any script in the table count, and so does a lone
    // combining accent; the word mark U+2581 and punctuation do not.
    for (const auto& [text, lexical] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"\u2581", false}, {",.?!", false}, {"\u2581-", false}, {"a", true}, {"\u2581\u0301", true},
             {"\u65e5", true}, {"\u0663", true}, {"\u00bd", true}, {"<de>", true}}) {
        EXPECT_EQ(Manager::containsLexicalContent(text), lexical) << text;
    }
}

// Windows of constant level: 'L' loud (0.01), 'T' exactly at the default threshold, 'S' silent.
std::vector<float> windows(const std::string& pattern) {
    std::vector<float> samples;
    for (const char level : pattern) {
        samples.insert(samples.end(), window, level == 'L' ? 0.01f : level == 'T' ? 0.0025f : 0.0f);
    }
    return samples;
}

TEST_F(MultilingualRescue, TheTrackerHandsOverLoudSpansThatGaveNoWord) {
    auto& sets = CodedSets::shared();
    const auto directory = sets.directory(sets.plain(1120), {"encoder", "decoder", "joint"});
    // One row per tracker history. An empty redecoded means the span is not handed over, and then
    // neither a chunk nor a message may appear.
    struct Case {
        std::string name;
        std::vector<std::pair<std::vector<float>, std::int64_t>> chunks;  // samples, start frame
        std::int64_t counted;
        std::vector<float> redecoded;  // before the zeros
        std::string message;
    };
    auto sevenAndMore = windows("SSSSLLS");
    // Loud, but shorter than a window. The expected audio has no trace of it, so the tracker drops
    // such a tail instead of joining it to the next chunk.
    sevenAndMore.insert(sevenAndMore.end(), 1000, 0.5f);
    // Already too long when its chunk ends. The LLSS sent after it continues the same loud stretch
    // and must not pass for a new, short span.
    std::vector<float> longSpan = windows(std::string(188, 'L'));
    // 187 windows are 239,360 samples, within the 240,000 a span keeps; 188 are beyond.
    const auto longest = windows(std::string(185, 'L') + "SS");
    // A span needs two speech windows, reaches back up to three windows before the first and
    // closes after two silent ones. In the pre-roll row speech is at frames 4 and 5, so the span
    // runs from frame 1 to the S at frame 7: seven windows, 0.56 s. The rows that begin at frame
    // 20 have nothing earlier to reach back to.
    for (auto& [name, chunks, counted, redecoded, message] : std::vector<Case>{
             {"short chunk", {{std::vector<float>(1279, 0.5f), 0}, {windows("SS"), 1}}, 0, {}, ""},
             {"one speech window", {{windows("SLSS"), 0}}, 0, {}, ""},
             {"two speech windows, pre-roll of three",
              {{sevenAndMore, 0}, {windows("S"), 7}},
              1,
              windows("SSSLLSS"),
              "Blank-span rescue found no lexical content in a 0.56s span at frame 1"},
             {"no pre-roll at the start", {{windows("LLSS"), 20}}, 1, windows("LLSS"),
              "Blank-span rescue found no lexical content in a 0.32s span at frame 20"},
             {"a window at the threshold is speech", {{windows("TTSS"), 20}}, 1, windows("TTSS"),
              "Blank-span rescue found no lexical content in a 0.32s span at frame 20"},
             {"the longest span kept", {{longest, 0}}, 1, longest,
              "Blank-span rescue found no lexical content in a 14.96s span at frame 0"},
             {"one window more", {{windows(std::string(186, 'L') + "SS"), 0}}, 0, {}, ""},
             {"a span beyond 15 s", {{longSpan, 0}, {windows("LLSS"), 188}}, 0, {}, ""}}) {
        SCOPED_TRACE(name);
        log_->clear();
        RescueManager manager;
        manager.loadModels(directory);
        // Anything recorded during loading would otherwise be compared with the span.
        manager.decoded.clear();
        for (const auto& [samples, start] : chunks) manager.updateRescueSpans(samples, start);
        EXPECT_EQ(manager.statistics().detectedBlankSpanCount, counted);
        // Constant levels hold no token, so a span is detected here without counting as rescued.
        EXPECT_EQ(manager.statistics().blankRescueCount, 0);
        if (redecoded.empty()) {
            EXPECT_TRUE(manager.decoded.empty());
            EXPECT_TRUE(rescueMessages().empty());
            continue;
        }
        // The span, zeros to a whole chunk, and a chunk of zeros.
        const auto fedChunks = (redecoded.size() + chunkSamples - 1) / chunkSamples + 1;
        // Seven windows are 8960 samples: one chunk after rounding up, two with the chunk of
        // zeros. The longest span, 239,360 samples, takes 14 and one more.
        redecoded.resize(fedChunks * chunkSamples, 0.0f);
        ASSERT_EQ(manager.decoded.size(), fedChunks);
        std::vector<float> fed;
        for (const auto& chunk : manager.decoded) fed.insert(fed.end(), chunk.begin(), chunk.end());
        EXPECT_EQ(fed, redecoded);
        EXPECT_EQ(rescueMessages(), std::vector<std::string>{message});
    }
}

// The frames of `speech` listed in `loud` replaced by windows of level 0.1 (speech to the
// tracker, no token to the models).
std::vector<float> withLoudWindows(const CodedSpeech& speech, std::initializer_list<int> loud) {
    auto samples = speech.samples();
    // Frame 6 covers samples 7680 to 8959. A listed frame must lie inside the speech, since fill_n
    // has no end to stop at.
    for (const int frame : loud) std::fill_n(samples.begin() + frame * window, window, 0.1f);
    return samples;
}

TEST_F(MultilingualRescue, AWordNearTheSpanMakesItTranscribed) {
    // At 0.07 a token of three tones (id 1) is silent to the tracker but decodes; the span is the
    // loud windows 6 and 7, and a word from frame 5 to frame 12 proves it was transcribed.
    useThreshold("0.07");
    auto& sets = CodedSets::shared();
    const auto plain = sets.plain(1120);
    const auto directory = sets.directory(plain, {"encoder", "decoder", "joint"});
    // The rows straddle both edges: frame 5 is one before the first loud window and frame 12 five
    // after the last. One frame further out on either side, the word no longer vouches for the
    // span.
    for (const auto& [frame, counted] : std::vector<std::pair<int, std::int64_t>>{{4, 1}, {5, 0}, {12, 0}, {13, 1}}) {
        SCOPED_TRACE(frame);
        CodedSpeech speech;
        // Pads to 28 frames, two whole chunks, so the span closes within process and no finish is
        // needed.
        speech.quiet(frame).ordinalToken(1).quiet(27 - frame);
        TestedManager manager;
        manager.loadModels(directory);
        manager.process(withLoudWindows(speech, {6, 7}));
        EXPECT_EQ(manager.statistics().detectedBlankSpanCount, counted);
    }
    // A token without letters or digits does not count.
    CodedSpeech speech;
    // Frame 5 again, where a word cleared the span above, so the different count is down to the
    // token's text.
    speech.quiet(5).ordinalToken(9).quiet(22);
    TestedManager manager;
    manager.loadModels(sets.directory(sets.rescue(), {"encoder", "decoder", "joint"}));
    manager.process(withLoudWindows(speech, {6, 7}));
    EXPECT_EQ(manager.statistics().detectedBlankSpanCount, 1);
}

// Ordinary words (ids 100, 200, 300) around two spans of markers that only a fresh state decodes
// (4095, 4094 and 3; 4093 and 4091). At 0.07 the markers 4095 ... 4091 are loud and the words and
// marker 3 (three tones) silent.
CodedSpeech speechWithTwoBlankSpans() {
    // Loud pairs sit at frames 16, 17 and 37, 38. Word 200 at frame 23 is six frames past the
    // first pair, just out of reach. Word 300 at frame 42 is only four past the second, but it
    // opens the fourth chunk and is not decoded yet when that span closes at frame 40. Moving a
    // token can therefore change which spans are rescued.
    CodedSpeech speech;
    speech.quiet(2).ordinalToken(100).quiet(11);                                             // frames 0-13
    speech.quiet(2).marker(4095).marker(4094).quiet(1).marker(3).quiet(3).ordinalToken(200).quiet(4);  // 14-27
    speech.quiet(9).marker(4093).marker(4091).quiet(3);                                      // 28-41
    speech.ordinalToken(300).quiet(13);                                                      // 42-55
    return speech;
}

// Feeds one chunk per call.
void feedByChunk(Manager& manager, const std::vector<float>& samples) {
    // The last piece may be shorter than a chunk, and a span must not be asked for more samples
    // than remain.
    for (std::size_t start = 0; start < samples.size(); start += chunkSamples) {
        manager.process(std::span(samples).subspan(start, std::min(chunkSamples, samples.size() - start)));
    }
}

TEST_F(MultilingualRescue, SpansDecodedToNothingAreDecodedAgainAndMergedByTime) {
    useThreshold("0.07");
    auto& sets = CodedSets::shared();
    const auto set = sets.rescue();
    const auto speech = speechWithTwoBlankSpans();
    const auto text = [](std::initializer_list<int> ids) {
        std::string joined;
        for (const int id : ids) joined += (joined.empty() ? "w" : " w") + std::to_string(id);
        return joined;
    };
    // The result must be the same with the bare decoder and joint as with the argmax model and the
    // batched joint.
    for (const auto& models : std::vector<std::vector<std::string>>{
             {"encoder", "decoder", "joint"},
             {"encoder", "decoder", "decoder_joint_argmax", "joint_noencproj_batched"}}) {
        SCOPED_TRACE(models.size());
        log_->clear();
        TestedManager manager;
        manager.loadModels(sets.directory(set, models));
        std::vector<std::string> partials;
        manager.setPartialCallback([&](const std::string& partial) { partials.push_back(partial); });
        feedByChunk(manager, speech.samples());
        const auto [final, timings] = manager.finishWithTokenTimings();
        // Word 200 was in the live transcript before the first rescue, yet the three rescued
        // tokens stand ahead of it: merging goes by frame and does not append.
        EXPECT_EQ(final, text({100, 4095, 4094, 3, 200, 4093, 4091, 300}));
        // Live partials, and one after each merge; none from the decoding again.
        EXPECT_EQ(partials, (std::vector<std::string>{text({100}), text({100, 200}), text({100, 4095, 4094, 3, 200}),
                                                      text({100, 4095, 4094, 3, 200, 4093, 4091}), final}));
        std::vector<std::pair<std::int64_t, int>> starts;
        // Division by 0.08 turns seconds back into frames, 1.28 s into 16; rounding absorbs the
        // floating-point error.
        for (const auto& timing : timings) starts.emplace_back(timing.tokenId, static_cast<int>(std::lround(timing.startTime / 0.08)));
        // Marker 3 at frame 19 lies past the span's end (one past its last loud frame, 17): pinned to 18.
        EXPECT_EQ(starts, (std::vector<std::pair<std::int64_t, int>>{
                              {100, 2}, {4095, 16}, {4094, 17}, {3, 18}, {200, 23}, {4093, 37}, {4091, 38}, {300, 42}}));
        // Pinning moves the whole token, which still lasts one frame.
        EXPECT_DOUBLE_EQ(timings[3].endTime, 19 * 0.08);
        // Three frames of pre-roll take 16 back to 13 and 37 back to 34. Frame 13 lies in the
        // first chunk and the speech in the second, so the pre-roll survives a chunk boundary.
        EXPECT_EQ(rescueMessages(), (std::vector<std::string>{"Blank-span rescue recovered 3 token(s) from a 0.56s span at frame 13",
                                                              "Blank-span rescue recovered 2 token(s) from a 0.56s span at frame 34"}));
        EXPECT_EQ(manager.statistics().detectedBlankSpanCount, 2);
        EXPECT_EQ(manager.statistics().blankRescueCount, 2);
        // A reset clears the counters with the tracker.
        manager.reset();
        EXPECT_EQ(manager.statistics().detectedBlankSpanCount, 0);
        EXPECT_EQ(manager.statistics().blankRescueCount, 0);
    }
}

TEST_F(MultilingualRescue, NoLexicalContentLeavesTheTranscriptAndTheForcedPrefixIsSeededAgain) {
    auto& sets = CodedSets::shared();
    const auto directory = sets.directory(sets.rescue(), {"encoder", "decoder", "joint"});
    // A tag and a full stop only.
    CodedSpeech speech;
    // Tag and full stop fall on frames 16 and 17. containsLexicalContent accepts the text "<de>",
    // so a tag has to be left out some other way for this span to count as empty.
    speech.quiet(2).ordinalToken(100).quiet(13).marker(CodedNemotronMultilingual::tagDe).marker(10).quiet(10);
    TestedManager manager;
    manager.loadModels(directory);
    feedByChunk(manager, speech.samples());
    EXPECT_EQ(manager.finish(), "w100");
    EXPECT_EQ(rescueMessages(), std::vector<std::string>{"Blank-span rescue found no lexical content in a 0.56s span at frame 13"});
    EXPECT_EQ(manager.statistics().detectedBlankSpanCount, 1);
    EXPECT_EQ(manager.statistics().blankRescueCount, 0);

    // With the forced prefix on, the decoding again starts from the seeded tag too.
    log_->clear();
    manager.reset();
    manager.setLanguage("de");
    manager.setForcedPrefix(true);
    CodedSpeech markers;
    markers.quiet(16).marker(4095).marker(4094).quiet(10);
    feedByChunk(manager, markers.samples());
    // Counted before finish, so nothing that finish logs can enter the total.
    std::size_t seeded = 0;
    for (const auto& entry : log_->entries()) seeded += entry.message.starts_with("Forced prefix: seeded decoder");
    EXPECT_EQ(seeded, 2u);  // at the switch and in the rescue
    EXPECT_EQ(manager.finish(), "w4095 w4094");
}

// An encoder whose prediction `blockAt` (counted from 0 after `arm`) waits until released, or
// fails when `failAt` is reached.
struct EncoderGate {
    // Guards the counter and the flags, shared by the predicting thread and the test. blockAt and
    // failAt are set before the models are loaded and not changed afterwards.
    std::mutex mutex;
    std::condition_variable changed;
    // Far below zero, so predictions made before arm cannot match blockAt or failAt.
    int calls = -1000000;
    std::optional<int> blockAt, failAt;
    bool blocked = false, released = false;

    void arm() {
        std::lock_guard lock(mutex);
        calls = 0;
    }
    // The wrapper keeps a pointer to this gate, so the gate must outlive the model. Both tests
    // declare it ahead of the manager, which is then destroyed first.
    Wrap wrap() {
        return [this](std::shared_ptr<const platform::coreml::MLModel> model) {
            return testsupport::interceptedModel(std::move(model), [this](const testsupport::Features& in,
                                                                          const testsupport::Prediction& predict) {
                std::unique_lock lock(mutex);
                const int call = calls++;
                if (failAt && call == *failAt) throw std::runtime_error("encoder failed in the rescue");
                if (blockAt && call == *blockAt) {
                    blocked = true;
                    changed.notify_all();
                    // Waiting gives up the mutex, which lets isBlocked and release in. The
                    // predicate covers spurious wake-ups and a release that came first.
                    changed.wait(lock, [&] { return released; });
                }
                // The real prediction runs without the mutex, so isBlocked does not have to wait
                // for it.
                lock.unlock();
                return predict(in);
            });
        };
    }
    bool isBlocked() {
        std::lock_guard lock(mutex);
        return blocked;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(MultilingualRescue, AFailedRescueReportsItsErrorWithoutDecodingTheChunkAgain) {
    useThreshold("0.07");
    auto& sets = CodedSets::shared();
    EncoderGate gate;
    gate.failAt = 2;  // chunks 0 and 1, then the first chunk of the decoding again
    TestedManager manager;
    manager.wraps["encoder"] = gate.wrap();
    manager.loadModels(sets.directory(sets.rescue(), {"encoder", "decoder", "joint"}));
    gate.arm();
    const auto samples = speechWithTwoBlankSpans().samples();
    manager.process(std::span(samples).first(chunkSamples));
    // The second chunk gives w200 and closes the span at frame 19; the rescue then starts, and its
    // first encoder call throws out through process.
    EXPECT_THROW(manager.process(std::span(samples).subspan(chunkSamples, chunkSamples)), std::runtime_error);
    // Spans are counted on detection, before they are decoded again, so a failed rescue raises
    // this count but not blankRescueCount.
    EXPECT_EQ(manager.statistics().detectedBlankSpanCount, 1);
    EXPECT_EQ(manager.getPartialTranscript(), "w100 w200");
    // The stream goes on from the next chunk with its own state: each word once, the second span
    // rescued.
    manager.process(std::span(samples).subspan(2 * chunkSamples));
    // Decoding the second chunk again would repeat w200, and state left over from the failed
    // rescue would upset the words after it.
    EXPECT_EQ(manager.finish(), "w100 w200 w4093 w4091 w300");
    EXPECT_EQ(manager.statistics().detectedBlankSpanCount, 2);
    EXPECT_EQ(manager.statistics().blankRescueCount, 1);
}

TEST_F(MultilingualRescue, OperationsWaitForARescueInFlight) {
    useThreshold("0.07");
    auto& sets = CodedSets::shared();
    EncoderGate gate;
    gate.blockAt = 2;
    TestedManager manager;
    manager.wraps["encoder"] = gate.wrap();
    manager.loadModels(sets.directory(sets.rescue(), {"encoder", "decoder", "joint"}));
    gate.arm();
    const auto samples = speechWithTwoBlankSpans().samples();
    manager.process(std::span(samples).first(chunkSamples));
    std::thread feeding([&] { manager.process(std::span(samples).subspan(chunkSamples, chunkSamples)); });
    // Once the third encoder call is held, feeding is inside the rescue, so the two threads
    // started next are sure to meet it in flight.
    ASSERT_TRUE(testsupport::eventually([&] { return gate.isBlocked(); }));
    std::atomic<bool> resetDone = false, processDone = false;
    std::thread resetting([&] {
        manager.reset();
        resetDone = true;
    });
    std::thread processing([&] {
        manager.process(std::span(samples).subspan(2 * chunkSamples, chunkSamples));
        processDone = true;
    });
    // Quick reads go on; the operations wait.
    EXPECT_EQ(manager.statistics().detectedBlankSpanCount, 1);
    EXPECT_EQ(manager.getPartialTranscript(), "w100 w200");
    // When the operations wait as they should, this takes the full 100 ms.
    EXPECT_FALSE(testsupport::eventually([&] { return resetDone || processDone; }, std::chrono::milliseconds(100)));
    // Must come before the joins: feeding cannot return while its prediction is held, and the
    // other two wait for feeding. Whether reset or process goes first is left open, so only
    // completion is checked.
    gate.release();
    feeding.join();
    resetting.join();
    processing.join();
    EXPECT_TRUE(resetDone && processDone);
}

}  // namespace
}  // namespace sonavox
