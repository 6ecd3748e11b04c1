#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Parlanto/AppModel/AppServices.hpp"
#include "Parlanto/AppModel/DictationPipeline.hpp"
#include "Parlanto/AppModel/MainLoop.hpp"
#include "Parlanto/AppModel/MainTask.hpp"
#include "Parlanto/AppModel/TextDelivery.hpp"
#include "Parlanto/HistoryModel/HistoryCaptureContext.hpp"
#include "ParlantoCore/Contracts/DeliveryOutcome.hpp"
#include "ParlantoCore/Contracts/DictationResult.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"
#include "ParlantoCore/PracticeSession/PracticeSession.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::app {

class AppModel;

// One dictation (or one more insertion of the newest result), from the gesture that starts it to
// the outcome it shows: where the text goes, the audio handed to the pipeline strictly in order,
// the recording clock, the finish and the insertion. Every step it schedules compares its
// session's id with the running one first, so a superseded or cancelled session never writes
// state. It shows itself through the model's published fields; main thread only. Its members are
// defined in RecordingSession.cpp (the start, the audio and the clock) and RecordingSessionFinish.cpp
// (the end: result, insertion, outcome).
class RecordingSession {
public:
    RecordingSession(AppModel& model, AppServices& services);
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // --- One entry per gesture ---
    // Begins a dictation (or the onboarding practice) unless one runs; returns at once.
    void start(bool practice);
    // Ends the recording; the text is prepared, delivered and shown in the background.
    void stop();
    // Ends whatever runs and drops its state; safe when nothing runs.
    void cancel();
    // Finishes the dictation being processed with the unformatted text.
    void useOriginal();
    // Inserts a finished result into the focused field again, as a short session of its own.
    void paste(const core::DictationResult& result);
    // The computer goes to sleep: a dictation being recorded or processed is finished and kept,
    // not inserted. False when there is none.
    bool holdForSleep();
    // Tells `slow` on the main thread when the recording's pipeline lags more than half a minute
    // behind; nothing when no recording runs.
    void checkBacklog(std::function<void()> slow);

    // --- What the model reads ---
    // Present exactly while a dictation or an insertion of the newest result runs.
    const std::optional<platform::foundation::UUID>& id() const { return id_; }
    bool isPractice() const { return practice_; }
    // The newest insertion until its outcome is back on the main thread; quitting waits for it.
    std::shared_ptr<MainTask> pendingDelivery() const { return deliveryTask_; }

private:
    friend class RecordingSessionInspector;
    struct CaptureOffsets;

    // Starts the microphone; false when it could not start, which ended the session.
    bool listen(const std::shared_ptr<MainTask>& task, platform::foundation::UUID id, double pressedAt);
    // Settles the style and the history's circumstances from the focused field, then goes on with `run`.
    void prepare(std::shared_ptr<MainTask> task, platform::foundation::UUID id, double date);
    void run(std::shared_ptr<MainTask> task, platform::foundation::UUID id, core::TextStyle style,
             std::vector<core::DictionaryEntry> dictionary);
    // Creates the pipeline (with the cloud formatter when a key is given) and starts it.
    void open(std::shared_ptr<MainTask> task, platform::foundation::UUID id, core::TextStyle style,
              std::vector<core::DictionaryEntry> dictionary, std::optional<std::string> cloudKey);
    void startFailed(const std::shared_ptr<MainTask>& task, const platform::foundation::UUID& id,
                     const std::exception_ptr& error);
    // `startupSeconds`: from the press to the microphone's first samples.
    void acceptChunk(const platform::foundation::UUID& id, float chunkLevel, std::size_t offset, std::vector<float> chunk,
                     double startupSeconds);
    void tick(const platform::foundation::UUID& id);
    void captureFailed(const platform::foundation::UUID& id, const std::string& message);
    // Ends the session with an error shown to the user.
    void fail(const std::string& message, const std::string& title);
    void finish(const std::shared_ptr<MainTask>& task, const platform::foundation::UUID& id,
                const std::vector<float>& samples, std::size_t accepted, bool practice);
    void finishFailed(const std::shared_ptr<MainTask>& task, const platform::foundation::UUID& id, bool practice,
                      const std::exception_ptr& error);
    void deliver(const std::shared_ptr<MainTask>& task, const platform::foundation::UUID& id, bool practice,
                 const core::DictationResult& result);
    // Inserts `result`'s `text` off the main thread (`result` as checked for a terminal where the
    // text goes to one instead), then calls `then` with the outcome; quitting waits for it.
    void deliverInBackground(const std::string& text, const core::DictationResult& result,
                             std::shared_ptr<const FocusTarget> target, std::stop_token stop,
                             std::function<void(const core::DeliveryOutcome&)> then);
    void conclude(const std::shared_ptr<MainTask>& task, const platform::foundation::UUID& id, bool practice,
                  const core::DictationResult& result, const core::DeliveryOutcome& outcome);
    // Drops the state of the session that ended.
    void clear();

    AppModel& model_;
    AppServices& services_;
    std::optional<platform::foundation::UUID> id_;
    bool practice_ = false;
    core::PracticeSession practiceStopper_;
    // The field that had focus when the dictation started; none in a practice.
    std::shared_ptr<const FocusTarget> focus_;
    // The circumstances of the dictation, recorded with it when it ends.
    std::optional<HistoryCaptureContext> historyContext_;
    std::shared_ptr<DictationPipeline> pipeline_;
    // The session task, then the finish task (or the insertion of the newest result).
    std::shared_ptr<MainTask> operation_;
    // The newest link of the chain of audio appends.
    std::shared_ptr<MainTask> appendTask_;
    // Samples handed to the pipeline, in order.
    std::size_t acceptedSamples_ = 0;
    // Chunks that arrived before their turn, by the index of their first sample.
    std::map<std::size_t, std::vector<float>> pendingSamples_;
    // The user asked for the unformatted text.
    bool originalRequested_ = false;
    // Uptime when the capture started: the recording clock's zero.
    double startedAt_ = 0;
    // The 0.1 s recording clock.
    std::shared_ptr<MainTimer> clock_;
    std::shared_ptr<MainTask> deliveryTask_;
    // The computer went to sleep during this dictation: its text is kept, not inserted.
    bool sleepHeld_ = false;
    // Uptime of the press that started the dictation.
    double pressedAt_ = 0;
    // The recording is shorter than the shortcut was held by more than `missingStartSeconds` and
    // begins with speech: the microphone started late into what was said, whose beginning may be lost.
    bool startMissing_ = false;
};

}  // namespace parlanto::app
