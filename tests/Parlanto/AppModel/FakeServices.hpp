/*
 * Replaces the services behind AppModel with fakes that record calls and answer from public
 * fields. FakeServices owns them and hands them over through services(), so a test sets fields,
 * drives the model and the manual loop, then reads what was recorded. Optional error fields make a
 * call throw; empty ones let it succeed. Real parts remain: the login item and the history store
 * work on files in a temporary folder. The history services share the loop, clipboard and panels
 * with the rest, so effects from both sides show up in the same place.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/AppServices.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/Parlanto/AppModel/FakeDesktop.hpp"
#include "tests/Parlanto/AppModel/ManualMainLoop.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {

// Settings kept in memory: load() returns what the last successful save, import or undo left in
// stored. A failing call throws before it changes the document.
struct FakeStore : SettingsStoring {
    core::ExportDocument stored;
    std::optional<std::string> loadError;
    std::optional<std::string> saveError;
    std::vector<core::ExportDocument> saves;
    std::vector<std::filesystem::path> exports;
    core::ExportDocument importable;
    std::optional<std::string> importError;

    core::ExportDocument load() override {
        // The lasting error comes first and does not use up loadFailures.
        if (loadError) throw core::VoiceError::message(*loadError);
        // Counts down to recovery: with loadFailures = 2 the first two loads throw and the third
        // returns the stored document.
        if (loadFailures > 0) {
            --loadFailures;
            throw core::VoiceError::message("Einstellungen nicht lesbar");
        }
        return stored;
    }
    void save(const core::ExportDocument& document) override {
        if (saveError) throw core::VoiceError::message(*saveError);
        // Keeps the whole sequence of saves, while stored holds just the latest. A save that
        // throws appears in neither.
        saves.push_back(document);
        stored = document;
    }
    void exportTo(const std::filesystem::path& url) override { exports.push_back(url); }
    core::ExportDocument importDocument(const std::filesystem::path&) override {
        if (importError) throw core::VoiceError::message(*importError);
        // Handed back without touching stored, so an import takes effect in the store only once
        // the caller saves it.
        return importable;
    }

    // Wispr Flow: what an import merges in, and what the undo file holds.
    core::ImportPreview wisprPreview;
    std::vector<core::DictionaryEntry> wisprEntries;
    std::optional<core::ExportDocument> undoFile;
    int loadFailures = 0;
    std::optional<std::string> applyError;
    core::MigrationResult applyWisprImport() override {
        if (applyError) throw core::VoiceError::message(*applyError);
        // A partial preview must leave both the settings and the undo file as they were.
        if (!wisprPreview.isPartial()) {
            // Taken before the entries are added; taken afterwards, an undo would bring the
            // imported words back. Entries are appended without looking for duplicates.
            undoFile = stored;
            for (const auto& entry : wisprEntries) stored.dictionary.push_back(entry);
        }
        return {.imported = static_cast<int>(wisprEntries.size()), .preview = wisprPreview};
    }
    void undoWisprImport() override {
        if (!undoFile) throw core::VoiceError::message("Keine Rückgängig-Datei");
        // Restores the whole document, not just the dictionary, so changes saved since the import
        // go too. The undo file stays, and a second undo succeeds with the same result.
        stored = *undoFile;
    }
};

// Plays a model download inside a single call. The outcome is decided by the stop token and
// installError, and isInstalled turns true only when the call runs to its end.
struct FakeDownloader : ModelInstalling {
    bool isInstalled = false;
    bool checkFails = false;
    int installs = 0;
    int cancels = 0;
    // Reported before the install ends.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> progressSteps;
    std::optional<std::string> installError;

    bool installed(bool includeFormatter) override {
        // Guards a rule of the caller: asking without the formatter ends in an exception rather
        // than in an answer that happens to fit.
        if (!includeFormatter) throw std::logic_error("the application always counts the formatter");
        if (checkFails) throw std::runtime_error("manifest unreadable");
        return isInstalled;
    }
    void install(bool, Progress progress, std::stop_token stop) override {
        // Counted first, so cancelled and failed attempts are included.
        ++installs;
        // The steps run on the caller's stack before the token is looked at. A progress callback
        // that requests a stop is therefore noticed by the check that follows, and the install
        // ends before isInstalled is set.
        for (const auto& [done, total, group] : progressSteps) progress(done, total, group);
        platform::concurrency::checkCancellation(stop);
        if (installError) throw core::VoiceError::message(*installError);
        isInstalled = true;
    }
    // Only counts. What interrupts an install here is the stop token, not this call.
    void cancel() override { ++cancels; }

    // The speech model set's files missing from its folder.
    std::vector<std::string> missingSpeech;
    std::filesystem::path speechFolder() const override { return "/models/parakeet"; }
    std::vector<std::string> missingSpeechFiles() override { return missingSpeech; }
};

struct FakeSpeech : core::SpeechTranscribing {
    int prepares = 0;
    std::optional<std::string> prepareError;

    void prepare(std::stop_token) override {
        // Counted before the error is thrown, so a test can count retries after failures.
        ++prepares;
        if (prepareError) throw core::VoiceError::message(*prepareError);
    }
    core::TranscriptSegment transcribe(std::span<const float>, const platform::foundation::UUID&, int, double,
                                       std::stop_token) override {
        // Dictations run through FakePipeline, so a call that lands here means the model went
        // round the pipeline.
        throw std::logic_error("not used");
    }
};

struct FakeFormatter : LocalFormatting {
    int prepares = 0;
    int shutdowns = 0;
    std::optional<std::string> prepareError;

    void prepare(std::stop_token) override {
        ++prepares;
        if (prepareError) throw core::VoiceError::message(*prepareError);
    }
    std::string format(const std::string& text, core::TextStyle, const std::string&, const std::vector<std::string>&,
                       std::stop_token) override {
        // Returns the text unchanged, so whatever differs in a result was not done by the
        // formatter. Style and the other arguments are ignored.
        return text;
    }
    void shutdown() override { ++shutdowns; }
};

// Answers questions about permissions and other applications from fields. Requests that the system
// would answer later are held back: a test calls microphoneAnswer or observer itself when the
// moment has come.
struct FakeSystem : SystemAccess {
    MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized;
    bool trusted = true;
    int wisprInstances = 0;
    // Empty means the application is not installed. It is independent of wisprInstances, so a test
    // that needs a running copy with a known place sets both.
    std::optional<std::filesystem::path> wisprLocation;
    std::vector<SettingsPane> panesOpened;
    std::vector<bool> trustQuestions;
    std::function<void(bool)> microphoneAnswer;
    std::function<void(SystemEvent)> observer;

    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    // Neither answers nor changes microphone. A test that grants access sets microphone as well if
    // the model asks for the state again. A second request replaces the first callback.
    void requestMicrophoneAccess(std::function<void(bool)> answer) override { microphoneAnswer = std::move(answer); }
    // Records whether the question was allowed to prompt, then returns trusted, the value after
    // the comma.
    bool accessibilityTrusted(bool prompt) override { return trustQuestions.push_back(prompt), trusted; }
    int runningApplications(const std::string& identifier) override {
        // Other identifiers count as not running, so a query with a wrong identifier shows up as
        // 0.
        return identifier == "com.electron.wispr-flow" ? wisprInstances : 0;
    }
    std::optional<std::filesystem::path> installedApplication(const std::string& identifier) override {
        return identifier == "com.electron.wispr-flow" ? wisprLocation : std::nullopt;
    }
    void openSettingsPane(SettingsPane pane) override { panesOpened.push_back(pane); }
    std::vector<std::filesystem::path> opened;
    void openApplication(const std::filesystem::path& location) override { opened.push_back(location); }
    void observe(std::function<void(SystemEvent)> handler) override { observer = std::move(handler); }
};

// Dialogs that close at once with the answer set beforehand. Empty paths stand for a cancelled
// choice, and the questions asked are kept in order.
struct FakePanels : FilePanels {
    std::optional<std::filesystem::path> saveLocation;
    std::optional<std::filesystem::path> file;
    // The index given back for every alert until a test changes it. The button labels are not
    // recorded, so a test has to know their order.
    int answer = 0;
    std::vector<std::string> proposedNames;
    std::vector<std::string> fileTitles;
    std::vector<std::pair<std::string, std::string>> alerts;

    std::optional<std::filesystem::path> chooseSaveLocation(const std::string& name) override {
        return proposedNames.push_back(name), saveLocation;
    }
    std::optional<std::filesystem::path> chooseFile(const std::string& title) override {
        return fileTitles.push_back(title), file;
    }
    int alert(const std::string& message, const std::string& informative, const std::vector<std::string>&) override {
        return alerts.emplace_back(message, informative), answer;
    }
};

// A microphone that a test feeds by hand. record() fills the recording, the test passes the chunks
// to onSamples itself, and stop() returns the recording as a whole.
struct FakeCapture : AudioCapturing {
    bool running = false;
    std::optional<std::string> startError;
    Samples onSamples;
    Errors onError;
    // Everything handed out since the start, in order.
    std::vector<float> recording;
    int starts = 0;

    void start(Samples samples, Errors errors) override {
        ++starts;
        // A failed start is counted but leaves the running state, the old recording and the old
        // callbacks untouched.
        if (startError) throw core::VoiceError::message(*startError);
        running = true;
        // Each successful start begins empty, so samples of an earlier dictation cannot leak into
        // the next.
        recording.clear();
        onSamples = std::move(samples);
        onError = std::move(errors);
    }
    std::vector<float> stop() override {
        // A second stop, or one without a start, yields no samples. The recording itself stays
        // until the next start.
        if (!running) return {};
        running = false;
        return recording;
    }
    // Records a chunk and returns it with its level, for the test to hand over in any order.
    std::vector<float> record(std::size_t count, float value) {
        // Stores and returns the chunk without calling onSamples. A test can thus hold chunks
        // back: after record(3, 0.5f) and no handover, stop() still returns three samples of 0.5.
        std::vector<float> chunk(count, value);
        recording.insert(recording.end(), chunk.begin(), chunk.end());
        return chunk;
    }
};

struct FakeFocus : FocusTarget {
    std::optional<std::string> bundle;
    std::optional<std::string> name;
    core::TextTarget target = core::TextTarget::textField;

    std::optional<std::string> bundleID() const override { return bundle; }
    std::optional<std::string> appName() const override { return name; }
    core::TextTarget textTarget() const override { return target; }
};

// Notes what was to be delivered and where, and returns a prepared outcome, which is a confirmed
// delivery unless a test changes it.
struct FakeDelivery : TextDelivery {
    std::shared_ptr<const FocusTarget> focused;
    core::DeliveryOutcome outcome{core::DeliveryStatus::confirmed, "", true};
    std::vector<std::pair<std::string, std::shared_ptr<const FocusTarget>>> delivered;
    // What each delivery would have given a terminal the focus moved to.
    std::vector<std::string> forTerminal;

    std::shared_ptr<const FocusTarget> captureFocus() override { return focused; }
    core::DeliveryOutcome deliver(const std::string& text, std::shared_ptr<const FocusTarget> target, std::stop_token,
                                  std::function<std::string()> checkedForTerminal) override {
        delivered.emplace_back(text, std::move(target));
        // Called on every delivery, whatever the target, so the terminal variant can be checked
        // without a terminal. Entry n here belongs to entry n of delivered.
        forTerminal.push_back(checkedForTerminal());
        return outcome;
    }
    void watchAfterDelivery(const core::DeliveryOutcome& delivered,
                            std::function<void(core::DeliveryOutcome)> changed) override {
        // Reports at once, inside this call, and only when the outcome really differs. It has to
        // come before the move below, after which changed is no longer usable.
        if (afterWatch && *afterWatch != delivered) changed(*afterWatch);
        watchChanged = std::move(changed);
    }
    // What the last watch calls once it ends with a dictation on the clipboard.
    std::function<void(core::DeliveryOutcome)> watchChanged;
    // The outcome as the watch after a delivery leaves it at once; unchanged when none.
    std::optional<core::DeliveryOutcome> afterWatch;
};

// Stands for the pipeline of one session. Calls are listed by name in order, including those that
// then throw, so tests can check sequences such as start, append, finish.
struct FakePipeline : DictationPipeline {
    std::shared_ptr<core::TextFormatting> formatter;
    Parameters parameters;
    std::optional<platform::foundation::UUID> session;
    core::TextStyle style = core::TextStyle::original;
    core::TextTarget target = core::TextTarget::textField;
    std::vector<core::DictionaryEntry> dictionary;
    std::vector<std::vector<float>> appended;
    std::vector<std::string> calls;
    std::exception_ptr startError;
    std::exception_ptr appendError;
    // Thrown by `finish` when set; otherwise `result`.
    std::exception_ptr finishError;
    core::DictationResult result{.text = "Hallo Welt.", .original = "hallo welt", .duration = 2};
    double backlog = 0;
    bool cancelled = false;

    void start(const platform::foundation::UUID& id, core::TextStyle sessionStyle,
               const std::vector<core::DictionaryEntry>& words, core::TextTarget sessionTarget,
               std::stop_token) override {
        calls.push_back("start");
        // Thrown before the session is stored, so session stays empty after a failed start.
        if (startError) std::rethrow_exception(startError);
        session = id;
        style = sessionStyle;
        target = sessionTarget;
        dictionary = words;
    }
    void append(std::span<const float> samples) override {
        calls.push_back("append");
        // A refused chunk is listed in calls but not in appended.
        if (appendError) std::rethrow_exception(appendError);
        appended.emplace_back(samples.begin(), samples.end());
    }
    void requestOriginal() override { calls.push_back("requestOriginal"); }
    core::DictationResult finish(std::stop_token stop) override {
        calls.push_back("finish");
        // A requested stop wins over finishError and over the result, so a test may set
        // finishError and still see the cancellation.
        platform::concurrency::checkCancellation(stop);
        if (finishError) std::rethrow_exception(finishError);
        return result;
    }
    void cancel() override {
        // Has no effect on later calls: append() and finish() still work after it, so a test must
        // look at cancelled or at the order in calls.
        calls.push_back("cancel");
        cancelled = true;
    }
    double backlogSeconds() override { return backlog; }
    std::vector<float> allAppended() const {
        std::vector<float> all;
        // Joins the chunks in order of arrival: {1, 2} and {3} become {1, 2, 3}. This lets a test
        // compare samples without depending on how they were cut.
        for (const auto& chunk : appended) all.insert(all.end(), chunk.begin(), chunk.end());
        return all;
    }
};


// A clipboard of plain text; `external` stands for another application copying something.
struct FakeClipboard : RecoveryClipboard {
    std::string contents = "vorher";
    std::optional<std::string> saved;
    std::string copied;
    CopyResult nextCopy = CopyResult::copied;

    CopyResult copy(const std::string& text) override {
        // A copy that is set to fail leaves contents and any earlier undo alone.
        if (nextCopy != CopyResult::copied) return nextCopy;
        // Has to come before the next line overwrites contents. Starting from "vorher", copying
        // "a" saves "vorher"; copying "b" after it saves "a", so undo reaches back one step.
        saved = contents;
        copied = contents = text;
        return CopyResult::copied;
    }
    // Undo is offered only while the clipboard still holds the copied text, so it never overwrites
    // what another application put there since.
    bool canUndo() const override { return saved && contents == copied; }
    UndoResult undo() override {
        if (!canUndo()) return UndoResult::changed;
        contents = *saved;
        // Uses the undo up: a second call reports changed and leaves the restored text.
        saved.reset();
        return UndoResult::restored;
    }
    void discardUndo() override { saved.reset(); }
    bool writePlainText(const std::string& text) override {
        // Leaves saved alone, so writing a different text blocks the undo through the comparison
        // in canUndo().
        contents = text;
        return true;
    }
    void external(const std::string& text) { contents = text; }
};

struct FakeWispr : WisprFlow {
    core::ImportPreview nextPreview;
    int previews = 0;
    core::WisprSwitchOutcome outcome{core::WisprSwitchStatus::completed, "Wispr Flow ist beendet."};
    int switches = 0;

    // Counts and then returns the prepared value; the count tells a test how often the model
    // looked.
    core::ImportPreview preview() override { return ++previews, nextPreview; }
    core::WisprSwitchOutcome switchFromWispr() override { return ++switches, outcome; }
};

// The history's application services on the hand-driven loop, the fake clipboard and panels.
struct LoopHistoryServices : HistoryServices {
    ManualMainLoop& loop;
    FakeClipboard& clipboard;
    FakePanels& panels;
    std::vector<std::shared_ptr<MainTimer>> timers;
    // Stands still until a test moves it; running the loop's timers does not change it.
    double wallClock = 1'711'897'200;

    LoopHistoryServices(ManualMainLoop& mainLoop, FakeClipboard& board, FakePanels& filePanels)
        : loop(mainLoop), clipboard(board), panels(filePanels) {}

    void post(std::function<void()> job) override { loop.post(std::move(job)); }
    void after(double seconds, std::function<void()> job) override {
        // Keeps the timer handles for the life of this object, since after() gives the caller
        // none. The false asks for a timer that does not repeat.
        timers.push_back(loop.schedule(seconds, false, std::move(job)));
    }
    void inBackground(std::function<void()> job) override { loop.runInBackground(std::move(job)); }
    double now() override { return wallClock; }
    // A fixed time zone keeps the day limits in the history the same on every machine.
    platform::foundation::Calendar calendar() override { return platform::foundation::Calendar("Europe/Berlin"); }
    bool copyText(const std::string& text) override { return clipboard.writePlainText(text); }
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string&, const std::string& name) override {
        // The title is dropped, so only the proposed name is recorded.
        return panels.chooseSaveLocation(name);
    }
    int alert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override {
        return panels.alert(message, informative, buttons);
    }
};

// Every service of the model, faked; the support folder and the autostart folder are temporary.
struct FakeServices {
    // Declared first: the login item and the history store below build their paths from it, and as
    // members are destroyed in reverse order the folder outlives both.
    testsupport::TemporaryDirectory folder;
    ManualMainLoop loop;
    FakeHotkey hotkey;
    FakeStore store;
    FakeDownloader downloader;
    std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
    std::shared_ptr<FakeFormatter> formatter = std::make_shared<FakeFormatter>();
    FakeSystem system;
    platform::servicemanagement::LoginItem loginItem{folder / "autostart", "parlanto", "/usr/bin/parlanto",
                                                     "Korimo Direz"};
    FakePanels panels;
    FakeCapture capture;
    FakeDelivery delivery;
    FakeClipboard clipboard;
    FakeWispr wispr;
    // Holds references to the loop, clipboard and panels, so those three must stay declared above
    // it.
    LoopHistoryServices historyServices{loop, clipboard, panels};
    std::shared_ptr<core::HistoryStore> historyStore =
        std::make_shared<core::HistoryStore>(folder / "support" / "history.sqlite");
    // The pipeline of every session, newest last; `nextPipeline` is handed out next.
    std::vector<std::shared_ptr<FakePipeline>> pipelines;
    // Set errors or results on it before the model starts a session. Once it is handed out, it is
    // found at pipelines.back().
    std::shared_ptr<FakePipeline> nextPipeline = std::make_shared<FakePipeline>();
    std::vector<std::tuple<std::string, std::string, std::string>> cloudFormatters;
    std::optional<std::string> storedKey;
    // Thrown by the key read when set.
    std::exception_ptr keyError;
    // Includes reads that throw, so a test can tell a failed read from one that never took place.
    int keyReads = 0;

    AppServices services() {
        // The lambdas below capture this object, so the returned services must not be used after
        // it is gone, and it must not move in the meantime. They share the same fakes the test
        // holds, which is how both sides see the same state.
        return AppServices{.loop = loop,
                           .hotkey = hotkey,
                           .store = store,
                           .downloader = downloader,
                           .speech = speech,
                           .formatter = formatter,
                           .system = system,
                           .loginItem = loginItem,
                           .panels = panels,
                           .support = folder / "support",
                           .capture = capture,
                           .delivery = delivery,
                           .uptime = loop,
                           .makePipeline =
                               [this](std::shared_ptr<core::TextFormatting> formatter,
                                      const DictationPipeline::Parameters& parameters) {
                                   // Hands out the prepared pipeline and puts a fresh one in its
                                   // place, so two sessions never share recorded calls. What was
                                   // set for one session does not carry over to the next.
                                   auto made = std::exchange(nextPipeline, std::make_shared<FakePipeline>());
                                   made->formatter = std::move(formatter);
                                   made->parameters = parameters;
                                   pipelines.push_back(made);
                                   return made;
                               },
                           .makeCloudFormatter =
                               [this](const std::string& endpoint, const std::string& model, const std::string& key) {
                                   // Records endpoint, model and key in this order. The formatter
                                   // made here is new each time and separate from the local one,
                                   // whose counters it leaves alone.
                                   cloudFormatters.emplace_back(endpoint, model, key);
                                   return std::make_shared<FakeFormatter>();
                               },
                           .cloudKey =
                               [this] {
                                   ++keyReads;
                                   if (keyError) std::rethrow_exception(keyError);
                                   return storedKey;
                               },
                           .clipboard = clipboard,
                           .wispr = wispr};
    }
    // Lets the model record its dictations in a history file of its own.
    void attachHistory(AppModel& model) {
        // The model gets a pointer into this object, so it must not use its history after the
        // fakes are gone. The store is shared, which lets recorded() read what the model wrote.
        model.historyServices = &historyServices;
        model.historyStore = historyStore;
    }
    // What the history file holds, newest first.
    std::vector<core::HistoryEntry> recorded() { return historyStore->page(core::HistoryFilter{}, 500, 0).entries; }
};

}  // namespace parlanto::app
