// The end of a dictation as a person sees it: from the shortcut's release to the text confirmed in
// another application's field, for a coded sentence of 5 s, split into the capture's stop, the
// final decode (the recogniser's model time, and the pipeline's own), the formatting (the tiny
// formatter model, its call as a whole), the delivery (to the paste keystroke) and the verification
// (from the keystroke to the confirmation, the previous clipboard back). The desktop is the tests'
// own: Xvfb with the accessibility bus, a Qt text field as the target, PulseAudio with a null sink
// as the microphone. Goal: everything but model predictions under 150 ms. Skipped where the
// desktop's programs or the shared test data are missing.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "MachineLoad.hpp"
#include "ParlantoCore/AudioCapture/AudioCapture.hpp"
#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "platform/AVFAudio/PortAudio/PortAudioInput.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "platform/Pasteboard/Qt/QtPasteboard.hpp"
#include "platform/Workspace/X11/X11Workspace.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/SoundServer.hpp"
#include "tests/support/TestData.hpp"

namespace {

using namespace parlanto::core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::DesktopSession;

// Fractional milliseconds on the steady clock: short phases are not rounded to zero, and a change
// of the system time cannot bend them.
double millisecondsSince(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// Time spent inside the wrapped calls.
class Stopwatch {
public:
    // The destructor of a local object adds the time, so it is counted after the call's result
    // exists and also when the call throws. Calls that overlap on several threads each add their
    // full length, so the sum can exceed the time that passed.
    template <typename Call>
    auto measure(Call call) {
        const auto begin = Clock::now();
        struct Add {
            Stopwatch& watch;
            Clock::time_point begin;
            ~Add() {
                watch.milliseconds += millisecondsSince(begin);
                ++watch.calls;
            }
        } add{*this, begin};
        return call();
    }
    // Two separate stores: a measured call ending between them would leave time and count out of
    // step. The benchmark therefore resets before the pipeline exists and again after
    // `waitForIdle`.
    void reset() {
        milliseconds = 0;
        calls = 0;
    }
    std::atomic<double> milliseconds{0};
    std::atomic<int> calls{0};
};

// Passes each call on to the shared runtime. Recognition, voice activity and the reconciling
// decode share one stopwatch, so the "decode" time holds all three; `prepare` is left untimed. The
// stopwatch is held by reference and must outlive this object.
class TimedSpeech : public SpeechTranscribing, public SpeechActivityDetecting, public SpeechSessionReconciling {
public:
    TimedSpeech(std::shared_ptr<SpeechRuntime> runtime, Stopwatch& watch) : runtime_(std::move(runtime)), watch_(watch) {}
    void prepare(std::stop_token stop) override { runtime_->prepare(stop); }
    TranscriptSegment transcribe(std::span<const float> samples, const platform::foundation::UUID& sessionID, int index,
                                 double offset, std::stop_token stop) override {
        return watch_.measure([&] { return runtime_->transcribe(samples, sessionID, index, offset, stop); });
    }
    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token stop) override {
        return watch_.measure([&] { return runtime_->detectActivity(samples, state, stop); });
    }
    TranscriptSegment reconcile(std::span<const float> samples, const platform::foundation::UUID& sessionID,
                                std::stop_token stop) override {
        return watch_.measure([&] { return runtime_->reconcile(samples, sessionID, stop); });
    }

private:
    std::shared_ptr<SpeechRuntime> runtime_;
    Stopwatch& watch_;
};

// Times `format` as a whole, so whatever the formatter does around its model counts as formatting
// and not as the pipeline's own time.
class TimedFormatter : public TextFormatting {
public:
    TimedFormatter(std::shared_ptr<TextFormatting> formatter, Stopwatch& watch) : formatter_(std::move(formatter)), watch_(watch) {}
    void prepare(std::stop_token stop) override { formatter_->prepare(stop); }
    std::string format(const std::string& text, TextStyle style, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token stop) override {
        return watch_.measure([&] { return formatter_->format(text, style, context, vocabulary, stop); });
    }

private:
    std::shared_ptr<TextFormatting> formatter_;
    Stopwatch& watch_;
};

// The session's keyboard, noting when the paste keystroke went out.
class NotingKeyboard : public platform::events::Keyboard {
public:
    std::uint64_t modifierFlags() override { return keyboard_.modifierFlags(); }
    bool isSecureEventInputEnabled() override { return keyboard_.isSecureEventInputEnabled(); }
    std::optional<platform::events::KeyEvent> keyboardEvent(std::uint16_t code, bool down) override {
        return keyboard_.keyboardEvent(code, down);
    }
    void post(const platform::events::KeyEvent& event) override {
        keyboard_.post(event);
        // Taken at each key release, after it was posted, so the last release of a key combination
        // wins and marks the end of the keystroke.
        if (!event.keyDown) posted = Clock::now();
    }
    // Written by the thread that posts and not atomic: the benchmark reads it only after
    // `delivery.get()`, which makes the write visible.
    Clock::time_point posted;

private:
    platform::events::X11Keyboard keyboard_;
};

// The desktop, the target field and the engines, made once.
struct World {
    // Members are built in the order of their declaration, so the session exists before
    // XDG_RUNTIME_DIR is read for the sound server. The data folder is dereferenced unchecked: the
    // caller must have made sure that it and the model file are there.
    World()
        : session(true), sound(std::getenv("XDG_RUNTIME_DIR")), runtime(std::make_shared<SpeechRuntime>(
                                                                     testsupport::codedRuntimeConfiguration(
                                                                         *testsupport::sharedDataFolder() / "silero_vad.jit"))) {
        // Qt chooses its platform plugin while the application object is constructed, so this has
        // to come first.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QGuiApplication keeps referring to argc and argv for as long as it lives, hence the
        // statics.
        static int argc = 1;
        static char name[] = "ReleaseToTextBench";
        static char* argv[] = {name, nullptr};
        qt = std::make_unique<QGuiApplication>(argc, argv);
        accessibility = std::make_unique<platform::accessibility::ATSPIAccessibility>();
        workspace = std::make_unique<platform::workspace::X11Workspace>("com.tarvello.Parlanto");
        web = std::make_unique<WebAccessibility>(*accessibility, *workspace);
        access = std::make_unique<DesktopAccess>(DesktopAccess{*accessibility, *workspace, keyboard, *web});
        // The variable makes Qt publish the field on the accessibility bus without waiting for an
        // assistive program to ask; the focus snapshot and the confirmation depend on reading it
        // there.
        field.emplace(session.launch({DESKTOP_TEXT_FIELD, "--text", "Notiz: ", "--clipboard", "vorher kopiert"},
                                     {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb"}));
        // The engines are loaded here, once, so that no iteration pays for it. An empty stop token
        // can never ask for a stop.
        runtime->prepare({});
        formatter = std::make_shared<LocalFormatter>(TINY_QWEN_MODEL_DIR "/tiny-qwen-long.gguf");
        formatter->prepare({});
    }

    // Runs Qt's events (this process serves the clipboard it writes) until `done` holds.
    static bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        // The condition is tested before the deadline, so one that already holds succeeds without
        // running an event. The loop polls: a pass handles pending events for at most about 5 ms
        // and does not sleep.
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // The field, focused, with whatever it holds by now.
    std::optional<FocusSnapshot> target() {
        std::optional<FocusSnapshot> snapshot;
        spinUntil([&] {
            // A new snapshot on each pass, compared by process id, since the focus may not have
            // reached the launched field yet.
            snapshot = FocusSnapshot::capture(*access);
            return snapshot && snapshot->pid == field->pid();
        });
        return snapshot;
    }

    // Declared first and so destroyed last: the field's process, the clipboard, the accessibility
    // objects and the Qt application all go while the desktop is still up.
    DesktopSession session;
    testsupport::SoundServer sound;
    std::shared_ptr<SpeechRuntime> runtime;
    std::unique_ptr<QGuiApplication> qt;
    std::unique_ptr<platform::accessibility::ATSPIAccessibility> accessibility;
    std::unique_ptr<platform::workspace::X11Workspace> workspace;
    NotingKeyboard keyboard;
    platform::pasteboard::QtPasteboard pasteboard;
    std::unique_ptr<WebAccessibility> web;
    std::unique_ptr<DesktopAccess> access;
    std::optional<testsupport::SpawnedProcess> field;
    std::shared_ptr<LocalFormatter> formatter;
};

// Words of a 5 s sentence with short pauses, released a quarter of a second after the last word
// (so its last stretch is decoded and formatted after the release, as a person's is).
testsupport::CodedSpeech sentence() {
    testsupport::CodedSpeech speech;
    speech.quiet(5);
    // A word is begun only while at least five frames are left, which its pause of one to three
    // frames comes out of: id 100 is followed by 2 quiet frames, 101 by 3, 102 by 1. The closing
    // quiet fills up to exactly 62 frames, 4.96 s at 12.5 frames a second.
    for (int id = 100; speech.frameCount() + 5 <= 62; ++id) speech.token(id).quiet(1 + id % 3);
    return speech.quiet(62 - speech.frameCount());
}

void ReleaseToText_FiveSecondSentence(benchmark::State& state) {
    std::string missing;
    // Checked before `World` is made, because its constructor starts these programs. If both
    // checks find something missing, the second name replaces the first.
    if (auto program = DesktopSession::missingProgram(true)) missing = *program;
    if (auto program = testsupport::SoundServer::missingProgram()) missing = *program;
    if (!missing.empty()) {
        state.SkipWithError((missing + " is not installed (scripts/install-deps)").c_str());
        return;
    }
    const auto data = testsupport::sharedDataFolder();
    if (!data || !std::filesystem::exists(*data / "silero_vad.jit")) {
        state.SkipWithError("shared test data with silero_vad.jit not found (set PARLANTO_TEST_DATA)");
        return;
    }
    // Built on the first run that passes the checks and kept for later ones, so the field goes on
    // collecting the text of each delivery.
    static World world;
    Stopwatch decoding, formatting;
    const auto speech = std::make_shared<TimedSpeech>(world.runtime, decoding);
    const auto formatter = std::make_shared<TimedFormatter>(world.formatter, formatting);
    const auto audio = sentence().samples();
    AudioCapture capture(std::make_unique<platform::avfaudio::PortAudioInput>());
    MachineLoad load(state);
    // Assigned in each iteration, not summed: the counters below describe the last one.
    double stopping = 0, finishing = 0, decodeModel = 0, formatModel = 0, delivering = 0, verifying = 0;
    double formattedBefore = 0;
    int formatCallsBefore = 0, formatCallsAfter = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::promise<void> heard;
        std::atomic<bool> first{true};
        capture.start([&](const std::vector<float>&, float) {
            // Only the first buffer fulfils the promise, as a second `set_value` would throw. The
            // samples themselves are dropped, because the pipeline is fed the coded sentence;
            // waiting for one ensures that `stop` is timed on a running stream.
            if (first.exchange(false)) heard.set_value();
        }, [](const std::string&) {});
        if (heard.get_future().wait_for(5s) != std::future_status::ready) {
            state.SkipWithError("the sound server's microphone gave no sample within 5 s");
            return;
        }
        decoding.reset();
        formatting.reset();
        ProcessingPipeline pipeline(speech, formatter, 224'000, 7'680, nullptr, 720'000, 240'000);
        pipeline.start(platform::foundation::UUID(), TextStyle::cleaned, {});
        for (std::size_t offset = 0; offset < audio.size(); offset += 1'600) {
            pipeline.append(std::span(audio).subspan(offset, std::min<std::size_t>(1'600, audio.size() - offset)));
        }
        pipeline.waitForIdle();
        const auto target = world.target();
        if (!target) {
            state.SkipWithError("the text field never held the focus");
            return;
        }
        // Kept before the second reset, which leaves the stopwatches to count only what `finish`
        // causes.
        formattedBefore = formatting.milliseconds;
        formatCallsBefore = formatting.calls;
        decoding.reset();
        formatting.reset();
        state.ResumeTiming();

        // The release: the capture stops, the pipeline finishes, the text goes to the field.
        const auto released = Clock::now();
        capture.stop();
        stopping = millisecondsSince(released);
        const auto finishStart = Clock::now();
        const auto result = pipeline.finish();
        finishing = millisecondsSince(finishStart);
        decodeModel = decoding.milliseconds;
        formatModel = formatting.milliseconds;
        formatCallsAfter = formatting.calls;
        DeliveryCoordinator coordinator(*world.access, world.pasteboard);
        const auto deliveryStart = Clock::now();
        // Delivered on another thread because this one has to keep running Qt's events: the field
        // fetches the pasted text from this process, and blocking here would leave its request
        // unanswered.
        auto delivery = std::async(std::launch::async, [&] { return coordinator.deliver(" " + result.text, target); });
        World::spinUntil([&] { return delivery.wait_for(0s) == std::future_status::ready; });
        const auto outcome = delivery.get();
        // The last key release splits the wait in two: with a start at 0, the release at 12 ms and
        // the result at 40 ms, delivery is 12 and verification 28.
        delivering = std::chrono::duration<double, std::milli>(world.keyboard.posted - deliveryStart).count();
        verifying = millisecondsSince(world.keyboard.posted);

        // Returning here leaves the counters unset, so an unconfirmed delivery reports no figures.
        if (outcome.status != DeliveryStatus::confirmed) {
            state.SkipWithError(("the delivery was not confirmed: " + outcome.reason).c_str());
            return;
        }
    }
    const double total = stopping + finishing + delivering + verifying;
    state.counters["total_ms"] = total;
    state.counters["captureStop_ms"] = stopping;
    state.counters["decodeModel_ms"] = decodeModel;
    // Model time lies inside `finishing` and is taken out: 200 ms with 120 of decoding and 50 of
    // formatting leaves 30. With 5 for the stop, 12 for delivery and 28 for verification, the
    // total is 245 and `ownWithoutModels_ms` is 75, the figure to hold against the goal.
    state.counters["decodeOwn_ms"] = finishing - decodeModel - formatModel;
    state.counters["formatting_ms"] = formatModel;
    state.counters["formatCalls"] = formatCallsAfter;
    // What the pipeline formatted while the recording ran, off the release's path.
    state.counters["formattingBeforeRelease_ms"] = formattedBefore;
    state.counters["formatCallsBeforeRelease"] = formatCallsBefore;
    state.counters["delivery_ms"] = delivering;
    state.counters["verification_ms"] = verifying;
    state.counters["ownWithoutModels_ms"] = total - decodeModel - formatModel;
}
// Real time, since much of the wait is for other threads and processes, which this thread's
// processor time would not show.
BENCHMARK(ReleaseToText_FiveSecondSentence)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
