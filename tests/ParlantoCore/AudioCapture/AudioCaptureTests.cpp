/*
 * Drives AudioCapture with a PlayedAudioInput in place of a microphone and checks what reaches the
 * callbacks and what stop() returns. Each test keeps a reference to the input, moves its ownership
 * into the capture, starts, and, where audio is to be played, waits until it has been before it
 * stops. Recorded gathers pieces, levels and errors under one mutex, and start() connects it to
 * the capture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ParlantoCore/AudioCapture/AudioCapture.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "tests/support/PlayedAudioInput.hpp"

namespace parlanto::core {
namespace {

using testsupport::PlayedAudioInput;

// `seconds` of a 440 Hz tone at 48 kHz stereo with amplitude 0.1 on both channels.
std::vector<float> tone(double seconds) {
    // The samples are interleaved: each frame adds the same value twice, left and right, so one
    // second gives 48,000 frames and 96,000 floats.
    std::vector<float> samples;
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(seconds * 48'000); ++frame) {
        const auto value = static_cast<float>(0.1 * std::sin(2 * M_PI * 440 * frame / 48'000.0));
        samples.insert(samples.end(), {value, value});
    }
    return samples;
}

// What the callbacks have delivered. The mutex guards all fields, as the callbacks may run on
// another thread than the test.
struct Recorded {
    std::mutex mutex;
    std::vector<std::vector<float>> pieces;
    std::vector<float> levels;
    std::vector<std::string> errors;
    // Whether each level came right before its piece.
    bool levelBeforeSamples = true;
};

// The callbacks keep a reference to `recorded`, so it has to live for as long as the capture may
// call them.
void start(AudioCapture& capture, Recorded& recorded) {
    capture.start(
        [&](const std::vector<float>& samples) {
            std::lock_guard lock(recorded.mutex);
            // When a piece arrives, its level must already be there: for the third piece, three
            // levels stand against two stored pieces. With &= a single violation stays visible to
            // the end.
            recorded.levelBeforeSamples &= recorded.levels.size() == recorded.pieces.size() + 1;
            recorded.pieces.push_back(samples);
        },
        [&](float level) {
            std::lock_guard lock(recorded.mutex);
            recorded.levels.push_back(level);
        },
        [&](const std::exception& error) {
            std::lock_guard lock(recorded.mutex);
            recorded.errors.emplace_back(error.what());
        });
}

TEST(AudioCapture, RecordsSixteenKilohertzMonoPiecesInOrder) {
    auto engine = std::make_unique<PlayedAudioInput>(tone(1));
    // Taken before the move: ownership passes to the capture, but the object stays where it is, so
    // the reference holds while the capture lives.
    auto& input = *engine;
    AudioCapture capture(std::move(engine));
    Recorded recorded;
    start(capture, recorded);
    EXPECT_TRUE(capture.isRunning());
    // Stopping earlier would cut the recording short and miss the lower bound on its length.
    input.waitUntilPlayed();
    const auto samples = capture.stop();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(input.tapInstalled());

    // One second at 16 kHz, less what the resampler still holds back.
    EXPECT_GT(samples.size(), 15'000u);
    EXPECT_LE(samples.size(), 16'000u);
    std::vector<float> joined;
    for (const auto& piece : recorded.pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    // The delivered pieces put together must be the very recording that stop() returns, with no
    // gap, repeat or change of order.
    EXPECT_EQ(joined, samples);
    EXPECT_TRUE(recorded.levelBeforeSamples);
    // A 0.1 sine has a root mean square of 0.0707: level 0.566 once the resampler has settled.
    EXPECT_NEAR(recorded.levels.back(), 0.566, 0.02);
    EXPECT_TRUE(recorded.errors.empty());

    // The recording is handed out once; another stop() has nothing left and does not fail.
    EXPECT_TRUE(capture.stop().empty());
}

TEST(AudioCapture, ReportsTheTwentyMinuteCapOnceAndDropsWhatFollows) {
    // Half a second more than twenty minutes at 16 kHz mono, which the converter passes through.
    auto engine = std::make_unique<PlayedAudioInput>(
        std::vector<float>(AudioCaptureBuffer::maximumSamples + 8'000, 0.01f), 16'000, 1);
    auto& input = *engine;
    AudioCapture capture(std::move(engine));
    std::size_t delivered = 0;
    std::vector<std::string> errors;
    // The sum of delivered samples shows whether the callback, too, is cut off at the cap.
    capture.start([&](const std::vector<float>& samples) { delivered += samples.size(); }, [](float) {},
                  [&](const std::exception& error) { errors.emplace_back(error.what()); });
    input.waitUntilPlayed();
    const auto samples = capture.stop();
    // Of the input, the last 8,000 samples are dropped, in the returned recording and in the
    // delivered pieces alike.
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(AudioCaptureBuffer::maximumSamples));
    EXPECT_EQ(delivered, samples.size());
    EXPECT_EQ(errors, std::vector<std::string>{"Das maximale Diktat von 20 Minuten wurde erreicht"});
}

// Each case spoils one condition of the input. start() must throw the matching message and leave
// the capture stopped and the tap removed.
TEST(AudioCapture, StartErrorsLeaveNothingInstalled) {
    struct Case {
        const char* name;
        std::function<void(PlayedAudioInput&)> setUp;
        const char* message;
    };
    const Case cases[] = {
        {"not authorised", [](auto& input) { input.authorized = false; }, "Mikrofonzugriff fehlt"},
        {"no format", [](auto& input) { input.formatAvailable = false; }, "Mikrofonformat wird nicht unterstützt"},
        {"engine fails", [](auto& input) { input.startFails = true; }, "Das Eingabegerät lässt sich nicht starten."},
    };
    for (const auto& c : cases) {
        auto engine = std::make_unique<PlayedAudioInput>(tone(0.1));
        auto& input = *engine;
        // Has to happen before start(), which is where the spoiled condition takes effect.
        c.setUp(input);
        AudioCapture capture(std::move(engine));
        Recorded recorded;
        try {
            start(capture, recorded);
            // Reached only if start() did not throw. This records the failure without leaving the
            // loop, so the checks below and the remaining cases still run.
            ADD_FAILURE() << c.name;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
        EXPECT_FALSE(capture.isRunning()) << c.name;
        EXPECT_FALSE(input.tapInstalled()) << c.name;
    }
}

// Neither a refused second start nor a changed device ends the running recording; the caller
// decides when to stop.
TEST(AudioCapture, ReportsASecondStartAndADeviceChangeWithoutStopping) {
    auto engine = std::make_unique<PlayedAudioInput>(tone(0.2));
    auto& input = *engine;
    AudioCapture capture(std::move(engine));
    Recorded recorded;
    std::vector<std::string> messages;
    // This form of start() takes one callback for samples and level together and one for messages
    // as plain text.
    capture.start([](const std::vector<float>&, float) {}, [&](const std::string& message) { messages.push_back(message); });
    // The refusal goes to the caller as an exception. It does not appear in `messages`, which
    // below holds the device change alone.
    EXPECT_THROW(start(capture, recorded), VoiceError);
    input.waitUntilPlayed();
    input.changeConfiguration();
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(messages, std::vector<std::string>{"Mikrofon wurde geändert. Das bisherige Diktat wird abgeschlossen."});
    // What was recorded before the device change is still there.
    EXPECT_FALSE(capture.stop().empty());
    // After stop() a device change is no longer reported, so the count stays at one.
    input.changeConfiguration();
    EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace parlanto::core
