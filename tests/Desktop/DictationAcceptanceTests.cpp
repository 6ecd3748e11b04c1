#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Delivery/AXAccess.hpp"
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "ParlantoCore/History/HistoryFilter.hpp"
#include "ParlantoCore/History/HistoryStore.hpp"
#include "ParlantoCore/ModelDownloads/ModelManifest.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "Sonavox/VAD/SileroVadConverter.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Accessibility/AXAttribute.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "platform/Pasteboard/Qt/QtPasteboard.hpp"
#include "platform/Workspace/X11/X11Workspace.hpp"
#include "tests/Desktop/SecondXServer.hpp"
#include "tests/Desktop/WindowManager.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/SoundServer.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::DesktopSession;
using testsupport::SpawnedProcess;
using platform::foundation::NSRange;

// The folder the test leaves its screenshots and the application's logs in.
const fs::path artifacts = fs::path(DESKTOP_ARTIFACTS_DIR);

// Two of the processors this test may use, as many as the CI machine has: the formatter's model
// threads follow the processors the application may run on, and suites running side by side each
// take another pair.
std::string twoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
    }
    const auto first = static_cast<std::size_t>(getpid()) % processors.size();
    return std::to_string(processors[first]) + "," + std::to_string(processors[(first + 1) % processors.size()]);
}

// Whether the words of `text` hold those of `words` in their order, perhaps with others between.
bool holdsInOrder(const std::string& text, const std::string& words) {
    std::istringstream heard(text);
    std::istringstream planted(words);
    std::string want;
    std::string word;
    while (planted >> want) {
        do {
            if (!(heard >> word)) return false;
        } while (word != want);
    }
    return true;
}

// Resident memory of a process in megabytes.
double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

// A person's X11 desktop, made once for the suite: Xvfb with openbox and a tray, a session bus
// with the accessibility bus, PulseAudio with a null sink as the only microphone, and the real
// application started from a fresh home in which a coded model set has been placed. The test
// process serves as the person: it types through XTest, plays speech into the sink, reads the
// editors' fields through the accessibility bus and owns the clipboard before each dictation.
class DictationAcceptance : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const auto* program : {"openbox", "trayer", "mousepad", "featherpad", "chromium", "soffice",
                                    "gnome-text-editor", "xfce4-terminal", "konsole", "taskset"}) {
            if (!DesktopSession::program(program)) skipReason = std::string(program) + " is not installed";
        }
        if (auto missing = DesktopSession::missingProgram(true)) skipReason = *missing + " is not installed";
        if (auto missing = testsupport::SoundServer::missingProgram()) skipReason = *missing + " is not installed";
        if (!skipReason.empty()) skipReason += " (scripts/install-deps installs the desktop test's packages)";
        if (!testsupport::sharedDataFolder() || !fs::exists(*testsupport::sharedDataFolder() / "silero_vad.jit")) {
            skipReason = "test data silero_vad.jit not found (set PARLANTO_TEST_DATA or put ../shared/data beside the checkout)";
        }
        if (!skipReason.empty()) return;
        try {
            world = new World;
        } catch (const std::exception& error) {
            startupError = error.what();
        }
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        if (!startupError.empty()) FAIL() << "the desktop did not start: " << startupError;
        artifactName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void TearDown() override {
        if (!world) return;
        if (HasFailure()) world->keepArtifacts(artifactName);
        world->editors.clear();
    }

    // An editor from the desktop, started on `text` with its last word selected, holding the focus;
    // where given, the name the history shows for it.
    struct Editor {
        std::string name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string historyName;
    };

    struct World {
        World();
        ~World();

        void keepArtifacts(const std::string& name);
        // Runs Qt's events (the clipboard this process owns) until `done` holds or `limit` passes.
        static bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);
        // Whether the application's log holds `line` after its first `from` bytes.
        std::optional<std::size_t> logged(const std::string& line, std::size_t from = 0) const;
        std::size_t logSize() const;
        // Where the pill first shows a dictation's end after `from` ("success" or "error"), once it does.
        std::optional<std::pair<std::size_t, std::string>> outcome(std::size_t from) const;
        // Starts `editor` on a file holding `text`; it runs until the test has ended.
        pid_t launch(const Editor& editor, const std::string& text);
        // The process that shows the windows of the process group `group` (a program's starter may
        // run it, as LibreOffice's does), once one of them is listed, with `titled` in its title where
        // given; none after `limit`.
        std::optional<pid_t> windowOwner(pid_t group, std::chrono::milliseconds limit, const std::string& titled = {});
        // A window's 32-bit property values.
        std::vector<unsigned long> property(Window window, Atom name) const;
        // Brings the windows of `pid` to the front.
        void activate(pid_t pid);
        // The field of `pid` once it holds the focus with `text` (any, when none) and `selection`;
        // the window is activated while another one is in front.
        std::optional<FocusSnapshot> focusedField(pid_t pid, const std::optional<std::string>& text,
                                                  std::optional<NSRange> selection,
                                                  std::chrono::milliseconds limit = 30s);
        // The field of `pid` once `chords` have given it `selection`, within `limit`; a person presses
        // them again when a busy editor has shown nothing after a few seconds.
        std::optional<FocusSnapshot> select(pid_t pid, const std::string& text, NSRange selection,
                                            std::initializer_list<std::initializer_list<KeySym>> chords,
                                            std::chrono::milliseconds limit = 15s);
        // Holds Control+Alt+Space for `hold`, plays `speech` once the pill shows the recording,
        // and `meanwhile` right after the speech; false when the recording never started.
        bool dictate(const fs::path& speech, std::chrono::milliseconds hold, const std::function<void()>& meanwhile = {});
        void key(KeySym sym, bool down);
        void keys(std::initializer_list<KeySym> chord);
        // The history, once it holds more than `known` entries (at most 30 s later).
        std::vector<HistoryEntry> history(std::optional<std::size_t> known = std::nullopt);
        // A field's value, read again while it differs from `expected` (an editor on a busy
        // machine may miss the 0.05 s time-out of a read), at most 10 s.
        std::optional<std::string> fieldValue(const FocusSnapshot& field, const std::string& expected);

        DesktopSession session{true};
        testsupport::SoundServer sound{std::getenv("XDG_RUNTIME_DIR")};
        testsupport::TemporaryDirectory home;
        fs::path installation;
        fs::path log;
        Display* display = nullptr;
        std::optional<SpawnedProcess> windowManager, tray, openBeforeProcess, application;
        std::vector<SpawnedProcess> editors;
        std::unique_ptr<QGuiApplication> qt;
        std::unique_ptr<platform::accessibility::ATSPIAccessibility> accessibility;
        std::unique_ptr<platform::workspace::X11Workspace> workspace;
        std::unique_ptr<platform::events::X11Keyboard> keyboard;
        std::unique_ptr<platform::pasteboard::QtPasteboard> pasteboard;
        std::unique_ptr<WebAccessibility> web;
        std::unique_ptr<DesktopAccess> access;
        int editorCount = 0;
        // The editor started before the application, on `greeting`.
        pid_t openBefore = 0;
    };

    static Editor featherpad() { return {"featherpad", {*DesktopSession::program("featherpad"), "--standalone"}, {}}; }
    static inline const std::string greeting = "Liebe Grüße an alle";

    // Coded speech of `phrases` in sustained chords, which the recording reads whatever its offset
    // from the sound server's stream, after half a second of quiet and with a second of quiet after
    // each phrase, as a 48 kHz WAV file; with its text.
    static std::pair<fs::path, std::string> speechFile(const std::string& name, const std::vector<std::vector<int>>& phrases) {
        testsupport::CodedSpeech speech;
        speech.quiet(6);
        for (const auto& phrase : phrases) {
            for (const int id : phrase) speech.sustained(id);
            speech.quiet(12);
        }
        const auto path = world->home.path() / (name + ".wav");
        const auto samples = speech.samples(48'000);
        testsupport::writeAudioFile(path, samples, 1, 48'000, testsupport::AudioFileType::wav16);
        return {path, testsupport::codedParakeet().text(speech.ids())};
    }

    static inline std::string skipReason;
    static inline std::string startupError;
    static inline World* world = nullptr;
    std::string artifactName;
};

DictationAcceptance::World::World() {
    fs::create_directories(artifacts);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("no X display");
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Auto-repeat on, as X sets it: a held shortcut repeats its key.
    XAutoRepeatOn(display);
    XSync(display, False);

    auto manager = app::startWindowManager(session, display);
    if (!manager) throw std::runtime_error("openbox did not start");
    windowManager.emplace(std::move(*manager));
    tray.emplace(session.launch({*DesktopSession::program("trayer"), "--edge", "top", "--align", "right",
                                 "--widthtype", "pixel", "--width", "120", "--height", "24"}));
    const Atom traySelection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    if (!spinUntil([&] { return XGetSelectionOwner(display, traySelection) != None; }, 20s)) {
        throw std::runtime_error("the tray did not start");
    }

    // The test's own side of the desktop, as the application's delivery sees it.
    static int argc = 1;
    static char name[] = "DesktopTests";
    static char* argv[] = {name, nullptr};
    qt = std::make_unique<QGuiApplication>(argc, argv);
    // The editors and the application choose their platform as on a person's X11 desktop.
    unsetenv("QT_QPA_PLATFORM");
    accessibility = std::make_unique<platform::accessibility::ATSPIAccessibility>();
    workspace = std::make_unique<platform::workspace::X11Workspace>("DesktopTests");
    keyboard = std::make_unique<platform::events::X11Keyboard>();
    pasteboard = std::make_unique<platform::pasteboard::QtPasteboard>();
    web = std::make_unique<WebAccessibility>(*accessibility, *workspace);
    access = std::make_unique<DesktopAccess>(*accessibility, *workspace, *keyboard, *web);

    // The coded model set, placed where the application looks for its models.
    const auto models = home.path() / "data" / "Parlanto" / "Models";
    testsupport::codedParakeet().write(models / "parakeet");
    sonavox::SileroVadConverter::convertUnifiedModel(*testsupport::sharedDataFolder() / "silero_vad.jit", models / "vad");
    const auto formatter = models / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf";
    fs::copy_file(fs::path(TINY_QWEN_MODEL_DIR) / "tiny-qwen-long.gguf", formatter);
    // Installed as the application would be, beside a model list that names this formatter.
    installation = home.path() / "installation";
    fs::create_directories(installation);
    std::error_code linkError;
    fs::create_hard_link(PARLANTO_EXECUTABLE, installation / "Parlanto", linkError);
    if (linkError) fs::copy_file(PARLANTO_EXECUTABLE, installation / "Parlanto");
    const auto digest = platform::crypto::SHA256::fileHexDigest(formatter);
    ModelManifest manifest;
    manifest.version = 1;
    manifest.files = {{.path = formatter.filename().string(),
                       .url = "https://127.0.0.1/tiny.gguf",
                       .sha256 = digest,
                       .size = static_cast<std::int64_t>(fs::file_size(formatter)),
                       .group = "qwen"}};
    const auto resources = installation / "Parlanto_ParlantoCore.bundle" / "Resources";
    fs::create_directories(resources);
    std::ofstream(resources / "model-manifest.json") << nlohmann::json(manifest).dump(2);
    std::ofstream(fs::path(formatter.string() + ".verified")) << digest;

    // The dictated text as spoken: the formatter model is a tiny random one.
    ExportDocument document;
    document.settings.defaultStyle = TextStyle::original;
    SettingsStore(home.path() / "data" / "Parlanto" / "settings.json").save(document);

    // A person's editor is open before the application starts and switches the desktop's
    // accessibility on.
    openBefore = launch(featherpad(), greeting);
    openBeforeProcess.emplace(std::move(editors.back()));
    editors.pop_back();

    // In the home, not in the artifacts folder: suites running side by side each start an application.
    log = home.path() / "parlanto.log";
    const auto folder = home.path().string();
    application.emplace(session.launch({*DesktopSession::program("taskset"), "-c", twoProcessors(), (installation / "Parlanto").string()},
                                       {"HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/config",
                                        "XDG_DATA_HOME=" + folder + "/data", "XDG_CACHE_HOME=" + folder + "/cache"},
                                       log.string()));
    // Models prepared, microphone and accessibility found: the application waits for the shortcut.
    if (!spinUntil([&] { return logged("state ready").has_value(); }, 120s)) {
        const auto kept = artifacts / ("startup-" + std::to_string(getpid()) + ".log");
        fs::copy_file(log, kept, fs::copy_options::overwrite_existing);
        throw std::runtime_error("the application never became ready; its log is " + kept.string());
    }
}

DictationAcceptance::World::~World() {
    application.reset();
    access.reset();
    web.reset();
    pasteboard.reset();
    keyboard.reset();
    workspace.reset();
    if (display) XCloseDisplay(display);
}

bool DictationAcceptance::World::spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return true;
}

std::size_t DictationAcceptance::World::logSize() const {
    std::error_code error;
    const auto size = fs::file_size(log, error);
    return error ? 0 : size;
}

std::optional<std::size_t> DictationAcceptance::World::logged(const std::string& line, std::size_t from) const {
    std::ifstream input(log);
    std::stringstream text;
    text << input.rdbuf();
    const auto content = text.str();
    const auto at = content.find(line, std::min(from, content.size()));
    if (at == std::string::npos) return std::nullopt;
    return at;
}

std::optional<std::pair<std::size_t, std::string>> DictationAcceptance::World::outcome(std::size_t from) const {
    std::optional<std::pair<std::size_t, std::string>> shown;
    spinUntil([&] {
        for (const auto* state : {"success", "error"}) {
            const auto at = logged(std::string("state ") + state, from);
            if (at && (!shown || *at < shown->first)) shown = std::pair{*at, std::string(state)};
        }
        return shown.has_value();
    });
    return shown;
}

void DictationAcceptance::World::keepArtifacts(const std::string& name) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    if (XImage* pixels = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap)) {
        QImage(reinterpret_cast<const uchar*>(pixels->data), pixels->width, pixels->height, pixels->bytes_per_line,
               QImage::Format_RGB32)
            .save(QString::fromStdString((artifacts / (name + ".png")).string()));
        XDestroyImage(pixels);
    }
    fs::copy_file(log, artifacts / (name + ".log"), fs::copy_options::overwrite_existing);
    for (int editor = 1; editor <= editorCount; ++editor) {
        const auto own = "editor-" + std::to_string(editor) + ".log";
        std::error_code missing;
        fs::copy_file(home.path() / own, artifacts / (name + "-" + own), fs::copy_options::overwrite_existing, missing);
    }
    std::ofstream windows(artifacts / (name + "-windows.txt"));
    for (const auto window : property(root, XInternAtom(display, "_NET_CLIENT_LIST", False))) {
        char* title = nullptr;
        XFetchName(display, window, &title);
        const auto pid = property(window, XInternAtom(display, "_NET_WM_PID", False));
        windows << window << " pid " << (pid.empty() ? 0 : pid.front()) << " " << (title ? title : "") << "\n";
        if (title) XFree(title);
    }
}

void DictationAcceptance::World::key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
    XSync(display, False);
}

void DictationAcceptance::World::keys(std::initializer_list<KeySym> chord) {
    for (const auto sym : chord) key(sym, true);
    for (auto sym = std::rbegin(chord); sym != std::rend(chord); ++sym) key(*sym, false);
}

pid_t DictationAcceptance::World::launch(const Editor& editor, const std::string& text) {
    const auto file = home.path() / ("editor-" + std::to_string(++editorCount) + (editor.name == "chromium" ? ".html" : ".txt"));
    if (editor.name == "chromium") {
        std::ofstream(file) << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Notiz</title></head><body>"
                               "<textarea id=\"field\" rows=\"6\" cols=\"60\" autofocus>"
                            << text << "</textarea></body></html>";
    } else {
        std::ofstream(file) << text;
    }
    auto arguments = editor.arguments;
    arguments.push_back(editor.name == "chromium" ? "file://" + file.string() : file.string());
    // Each editor as on a fresh account: no settings or sessions of earlier runs.
    const auto own = home.path() / ("editor-home-" + std::to_string(editorCount));
    auto environment = editor.environment;
    // LibreOffice's profile named outright: by default every LibreOffice of the machine's user shares
    // one single-instance pipe, and a start would hand its file to one another test runs elsewhere.
    environment.insert(environment.end(), {"HOME=" + own.string(), "XDG_CONFIG_HOME=" + (own / "config").string(),
                                           "XDG_DATA_HOME=" + (own / "data").string(),
                                           "XDG_CACHE_HOME=" + (own / "cache").string(),
                                           "UserInstallation=file://" + (own / "libreoffice").string()});
    editors.push_back(
        session.launch(arguments, environment, (home.path() / ("editor-" + std::to_string(editorCount) + ".log")).string()));
    return editors.back().pid();
}

std::vector<unsigned long> DictationAcceptance::World::property(Window window, Atom name) const {
    std::vector<unsigned long> values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
}

std::optional<pid_t> DictationAcceptance::World::windowOwner(pid_t group, std::chrono::milliseconds limit,
                                                            const std::string& titled) {
    std::optional<pid_t> owner;
    spinUntil([&] {
        const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
        for (const auto window : property(DefaultRootWindow(display), clients)) {
            const auto pid = property(window, XInternAtom(display, "_NET_WM_PID", False));
            if (pid.size() != 1 || getpgid(static_cast<pid_t>(pid.front())) != group) continue;
            char* title = nullptr;
            const bool named = titled.empty() || (XFetchName(display, window, &title) && title &&
                                                  std::string_view(title).find(titled) != std::string_view::npos);
            if (title) XFree(title);
            if (named) owner = static_cast<pid_t>(pid.front());
        }
        return owner.has_value();
    }, limit);
    return owner;
}

void DictationAcceptance::World::activate(pid_t pid) {
    const Window root = DefaultRootWindow(display);
    const Atom clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom processID = XInternAtom(display, "_NET_WM_PID", False);
    for (const auto window : property(root, clients)) {
        if (property(window, processID) != std::vector<unsigned long>{static_cast<unsigned long>(pid)}) continue;
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2;  // as a pager asks, on the user's behalf
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
        XFlush(display);
    }
}

std::optional<FocusSnapshot> DictationAcceptance::World::focusedField(pid_t pid, const std::optional<std::string>& text,
                                                                     std::optional<NSRange> selection,
                                                                     std::chrono::milliseconds limit) {
    std::optional<FocusSnapshot> snapshot;
    auto asked = Clock::now() - 1s;
    auto read = Clock::now() - 1s;
    spinUntil([&] {
        // Read as often as a person looks, not as fast as the bus answers.
        if (Clock::now() - read < 100ms) return false;
        read = Clock::now();
        snapshot = FocusSnapshot::capture(*access);
        if (snapshot && snapshot->pid == pid && (!text || snapshot->baseline == *text) &&
            (!selection || snapshot->selectedRange == *selection)) {
            return true;
        }
        // The person clicks the editor's window when another one is in front.
        if ((!snapshot || snapshot->pid != pid) && Clock::now() - asked > 500ms) {
            activate(pid);
            asked = Clock::now();
        }
        return false;
    }, limit);
    if (snapshot && (snapshot->pid != pid || (text && snapshot->baseline != *text))) snapshot.reset();
    return snapshot;
}

std::optional<FocusSnapshot> DictationAcceptance::World::select(pid_t pid, const std::string& text, NSRange selection,
                                                               std::initializer_list<std::initializer_list<KeySym>> chords,
                                                               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    do {
        for (const auto chord : chords) keys(chord);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto field = focusedField(pid, text, selection, std::clamp(left, 0ms, 3000ms));
        if (field && field->selectedRange == selection) return field;
        // The keys may have gone to a window the editor's focus had not yet reached.
        activate(pid);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

bool DictationAcceptance::World::dictate(const fs::path& speech, std::chrono::milliseconds hold,
                                         const std::function<void()>& meanwhile) {
    const auto from = logSize();
    const auto pressed = Clock::now();
    key(XK_Control_L, true);
    key(XK_Alt_L, true);
    key(XK_space, true);
    // Spoken once the pill shows the recording, as a person speaks.
    const bool recording = spinUntil([&] { return logged("capture running", from).has_value(); }, 10s);
    if (recording) {
        auto played = std::async(std::launch::async, [&] { sound.play(speech); });
        spinUntil([&] { return played.wait_for(0s) == std::future_status::ready; }, 60s);
        played.get();
        if (meanwhile) meanwhile();
    }
    spinUntil([&] { return Clock::now() >= pressed + hold; }, hold + 1s);
    key(XK_space, false);
    key(XK_Alt_L, false);
    key(XK_Control_L, false);
    return recording;
}

std::vector<HistoryEntry> DictationAcceptance::World::history(std::optional<std::size_t> known) {
    HistoryStore store(home.path() / "data" / "Parlanto" / "history.sqlite");
    std::vector<HistoryEntry> entries;
    spinUntil([&] {
        entries = store.page(HistoryFilter{}, 100, 0).entries;
        return !known || entries.size() > *known;
    });
    return entries;
}

std::optional<std::string> DictationAcceptance::World::fieldValue(const FocusSnapshot& field, const std::string& expected) {
    std::optional<std::string> value;
    auto read = Clock::now() - 1s;
    spinUntil([&] {
        if (Clock::now() - read < 100ms) return false;
        read = Clock::now();
        value = AXAccess::string(*field.element, platform::accessibility::AXAttribute::value);
        return value == expected;
    }, 10s);
    return value;
}

TEST_F(DictationAcceptance, DictatesIntoEditorsInPlaceOfTheSelection) {
    std::vector<Editor> editors{
        {"mousepad", {*DesktopSession::program("mousepad"), "--disable-server"}, {}},
        // Open since before the application started, and one started now.
        {"featherpad open before", {}, {}},
        featherpad(),
        // A textarea in a local page; run as root in a container, Chromium needs its sandbox off.
        {"chromium",
         {*DesktopSession::program("chromium"), "--no-sandbox", "--no-first-run", "--no-default-browser-check",
          "--disable-gpu", "--password-store=basic", "--disable-dev-shm-usage"},
         {}},
    };
    // KDE's editor where it is installed: its packages are too many to install for this test alone.
    if (const auto kate = DesktopSession::program("kate")) editors.insert(editors.begin() + 3, {"kate", {*kate, "-n"}, {}});
    // An office suite, whose document shows a focused panel before the focused paragraph, and a
    // GTK 4 editor, which marks nothing below its window as showing. LibreOffice's accessibility
    // comes with its GTK 3 window plugin.
    editors.push_back({"libreoffice writer",
                       {*DesktopSession::program("soffice"), "--writer", "--norestore", "--nologo", "--nolockcheck"},
                       {"SAL_USE_VCLPLUGIN=gtk3"},
                       "LibreOffice Writer"});
    editors.push_back({"gnome-text-editor", {*DesktopSession::program("gnome-text-editor"), "--standalone"}, {}, "Texteditor"});
    // Its last word selected, in UTF-16 units.
    const std::string& baseline = greeting;
    const NSRange lastWord{15, 4};
    // Two phrases: a seam between the windows the pause cuts, and a full stop at the end.
    const auto [speech, planted] = speechFile("greeting", {{1, 2, 3}, {40, 41, 4}});
    ASSERT_EQ(planted, "Hallo, Welt w40 w41.");

    for (const auto& editor : editors) {
        SCOPED_TRACE(editor.name);
        // LibreOffice takes a while to start on a fresh profile.
        const auto editorPid = editor.arguments.empty()
                                   ? world->openBefore
                                   : world->windowOwner(world->launch(editor, baseline), 120s).value_or(0);
        ASSERT_TRUE(world->focusedField(editorPid, baseline, std::nullopt))
            << editor.name << " never showed its field on the accessibility bus";
        std::optional<FocusSnapshot> target;
        std::optional<std::pair<std::size_t, std::string>> shown;
        std::size_t before = 0;
        // The application reads its target with a time-out of 0.05 s per element; a machine too
        // busy to answer that fast has it refuse the target and offer the text for recovery, as it
        // must. Such a dictation is repeated, at most three times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            target = world->select(editorPid, baseline, lastWord, {{XK_Control_L, XK_End}, {XK_Control_L, XK_Shift_L, XK_Left}});
            ASSERT_TRUE(target) << "the last word was never selected";
            platform::pasteboard::PasteboardItem copied;
            copied.setString("vorher kopiert", platform::pasteboard::stringType);
            ASSERT_TRUE(world->pasteboard->replaceContents({copied}).written);
            before = world->history().size();

            const auto from = world->logSize();
            ASSERT_TRUE(world->dictate(speech, 4s)) << "the recording never started";
            shown = world->outcome(from);
            ASSERT_TRUE(shown) << "the dictation never ended";
            if (shown->second == "success" || !world->logged("outcome Fokus, Auswahl oder Textfeld", from)) break;
            std::cout << editor.name << ": the target was not read in time, dictating again\n";
            // The recovery window copies the text and closes after its countdown; then the pill is ready.
            ASSERT_TRUE(World::spinUntil([&] { return world->logged("state ready", shown->first).has_value(); }));
            world->history(before);
        }
        EXPECT_EQ(shown->second, "success");
        EXPECT_TRUE(World::spinUntil([&] { return world->logged("state ready", shown->first).has_value(); }))
            << "the pill never returned to ready";

        const auto entries = world->history(before);
        ASSERT_EQ(entries.size(), before + 1);
        // Exactly what was said, punctuation included: nothing said after the pill showed the
        // recording is lost, nothing is written twice across the seam.
        EXPECT_EQ(entries.front().text, planted);
        EXPECT_EQ(entries.front().delivery, DeliveryStatus::confirmed);
        if (!editor.historyName.empty()) {
            EXPECT_EQ(entries.front().appName, editor.historyName);
        }
        const auto expected = "Liebe Grüße an " + entries.front().text;
        EXPECT_EQ(world->fieldValue(*target, expected), expected);
        EXPECT_EQ(world->pasteboard->stringForType(platform::pasteboard::stringType), "vorher kopiert");
    }
}

// A terminal pastes with its own keystroke; its program receives the text exactly as dictated,
// without a control character. GTK's terminal and KDE's, which shows a focused filler above it.
TEST_F(DictationAcceptance, DictatesIntoATerminal) {
    // Its program writes what reaches it, character by character, into the file it is started on.
    const std::vector<std::string> program{"sh", "-c", "stty -icanon; exec cat > \"$0\""};
    const std::vector<Editor> terminals{
        {"xfce4-terminal", {*DesktopSession::program("xfce4-terminal"), "--disable-server", "-x"}, {}},
        {"konsole", {*DesktopSession::program("konsole"), "--separate", "--nofork", "-e"}, {}},
    };
    const auto [speech, planted] = speechFile("terminal", {{1, 2, 3}, {40, 41, 4}});

    for (auto terminal : terminals) {
        SCOPED_TRACE(terminal.name);
        terminal.arguments.insert(terminal.arguments.end(), program.begin(), program.end());
        const auto terminalPid = world->launch(terminal, "");
        const auto received = world->home.path() / ("editor-" + std::to_string(world->editorCount) + ".txt");
        // Its screen, with the blank lines the terminal shows.
        ASSERT_TRUE(world->focusedField(terminalPid, std::nullopt, std::nullopt))
            << "the terminal never showed its screen on the accessibility bus";
        const auto before = world->history().size();

        const auto from = world->logSize();
        ASSERT_TRUE(world->dictate(speech, 4s)) << "the recording never started";
        const auto shown = world->outcome(from);
        ASSERT_TRUE(shown) << "the dictation never ended";
        EXPECT_EQ(shown->second, "success");
        const auto entries = world->history(before);
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries.front().text, planted);
        EXPECT_EQ(entries.front().delivery, DeliveryStatus::confirmed);
        std::string text;
        World::spinUntil([&] {
            std::ifstream file(received);
            text.assign(std::istreambuf_iterator<char>(file), {});
            return text == entries.front().text;
        }, 10s);
        EXPECT_EQ(text, entries.front().text);
        EXPECT_TRUE(World::spinUntil([&] { return world->logged("state ready", shown->first).has_value(); }))
            << "the pill never returned to ready";
    }
}

// A spreadsheet's table shows every cell of its sheet to assistive tools, made on demand: finding
// the cell being edited must not make Calc walk the sheet, which would grow it by gigabytes and
// leave its window hung. The dictation arrives in the cell and Calc goes on answering keys.
TEST_F(DictationAcceptance, DictatesIntoASpreadsheetCellBeingEdited) {
    // The file's line is cell A1, opened without the import dialog (comma-separated UTF-8).
    const Editor calc{"libreoffice calc",
                      {*DesktopSession::program("soffice"), "--calc", "--norestore", "--nologo", "--nolockcheck",
                       "--infilter=Text - txt - csv (StarCalc):44,34,76,1"},
                      {"SAL_USE_VCLPLUGIN=gtk3"}};
    const std::string baseline = greeting;
    const auto [speech, planted] = speechFile("cell", {{1, 2, 3}, {40, 41, 4}});
    // A first start on a fresh profile, from a cold disk on a busy machine, takes minutes: Calc's
    // window names the document it loaded, then it holds the focus, and its sheet answers keys only
    // later still. Its start, up to the cell being edited, has one bound, which the suite's time for
    // a test (600 s) holds beside the desktop's start and the dictation.
    const auto launched = Clock::now();
    const auto started = launched + 300s;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(started - Clock::now()); };
    const auto group = world->launch(calc, baseline);
    const auto document = "editor-" + std::to_string(world->editorCount) + ".txt";
    const auto calcPid = world->windowOwner(group, left(), document).value_or(0);
    ASSERT_NE(calcPid, 0) << "Calc never showed " << document;
    ASSERT_TRUE(world->focusedField(calcPid, std::nullopt, std::nullopt, left())) << "Calc never held the focus";
    const auto since = [&] { return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - launched).count(); };
    std::cout << "Calc held the focus " << since() << " s after its start\n";
    // F2 edits the current cell, A1, with the caret after its text; pressed again while the cell is
    // edited it leaves the caret where it is.
    const auto target = world->select(calcPid, baseline, NSRange{19, 0}, {{XK_F2}}, left());
    ASSERT_TRUE(target) << "the cell being edited was never found";
    std::cout << "Calc edited the cell " << since() << " s after its start\n";
    const double memoryBefore = residentMegabytes(calcPid);
    const auto before = world->history().size();

    const auto from = world->logSize();
    ASSERT_TRUE(world->dictate(speech, 4s)) << "the recording never started";
    const auto shown = world->outcome(from);
    ASSERT_TRUE(shown) << "the dictation never ended";
    EXPECT_EQ(shown->second, "success");
    const auto entries = world->history(before);
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.front().text, planted);
    EXPECT_EQ(entries.front().delivery, DeliveryStatus::confirmed);
    const auto expected = baseline + entries.front().text;
    EXPECT_EQ(world->fieldValue(*target, expected), expected);

    // A key typed now reaches the cell.
    world->keys({XK_x});
    EXPECT_EQ(world->fieldValue(*target, expected + "x"), expected + "x") << "Calc no longer answers keys";
    const double grown = residentMegabytes(calcPid) - memoryBefore;
    EXPECT_LT(grown, 50) << "Calc grew by " << grown << " MB";
}

TEST_F(DictationAcceptance, ATenSecondHoldRecordsTenSecondsThroughTheKeysAutoRepeat) {
    const std::string baseline = "Protokoll: ";
    std::vector<int> ids;
    for (int id = 40; id < 75; ++id) ids.push_back(id);
    const auto [speech, planted] = speechFile("long", {ids});
    const auto editorPid = world->launch({"mousepad", {*DesktopSession::program("mousepad"), "--disable-server"}, {}}, baseline);
    ASSERT_TRUE(world->focusedField(editorPid, baseline, std::nullopt));
    ASSERT_TRUE(world->select(editorPid, baseline, NSRange{11, 0}, {{XK_Control_L, XK_End}}));
    const auto before = world->history().size();

    const auto from = world->logSize();
    ASSERT_TRUE(world->dictate(speech, 10s)) << "the recording never started";
    ASSERT_TRUE(world->outcome(from)) << "the dictation never ended";
    const auto stopped = world->logged("state processing", from);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(world->logged("state processing", *stopped + 1)) << "one recording, not one per auto-repeat";
    // The whole hold was recorded and heard; how the recogniser ends a long text and how the text
    // reaches the field are the pipeline's and the first dictation's concern.
    const auto entries = world->history(before);
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_GE(entries.front().duration, 9.4);
    EXPECT_TRUE(holdsInOrder(entries.front().text, planted.substr(0, planted.find(' ', 20)))) << entries.front().text;
}

TEST_F(DictationAcceptance, AFocusTakenByAnotherEditorIsRefusedAndTheTextKeptForRecovery) {
    const Editor mousepad{"mousepad", {*DesktopSession::program("mousepad"), "--disable-server"}, {}};
    const std::string baseline = "Erste Notiz";
    const auto [speech, planted] = speechFile("moved", {{1, 2, 3}});
    const auto first = world->launch(mousepad, baseline);
    ASSERT_TRUE(world->focusedField(first, baseline, std::nullopt));
    const auto target = world->select(first, baseline, NSRange{11, 0}, {{XK_Control_L, XK_End}});
    ASSERT_TRUE(target);
    const auto before = world->history().size();

    std::optional<FocusSnapshot> other;
    const auto from = world->logSize();
    // While the shortcut is still held, a second editor opens and takes the focus.
    ASSERT_TRUE(world->dictate(speech, 4s, [&] {
        other = world->focusedField(world->launch(mousepad, "Zweite Notiz"), "Zweite Notiz", std::nullopt);
    }));
    ASSERT_TRUE(other) << "the second editor never took the focus";
    EXPECT_TRUE(World::spinUntil([&] { return world->logged("status Text verfügbar", from).has_value(); }))
        << "the recovery window never offered the text";
    EXPECT_EQ(world->fieldValue(*target, baseline), baseline);
    EXPECT_EQ(world->fieldValue(*other, "Zweite Notiz"), "Zweite Notiz");
    const auto entries = world->history(before);
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.front().text, planted);
    EXPECT_EQ(entries.front().delivery, DeliveryStatus::notAttempted);
}

// The X server goes before the application has connected to it (on a busy desktop seconds may pass
// between the launch and the connection), while it starts, its models loading on threads of their
// own, and while it runs ready to dictate: each time the application ends by itself with status 1,
// not by a signal, and leaves no core. The loss lands at another point of the load each time, as the
// load and the server's end run on: several starts. Each a second application, on a second server
// beside the suite's, with the same models.
TEST_F(DictationAcceptance, TheApplicationEndsWhenItsXServerGoes) {
    const struct {
        const char* moment;
        // What the application shows before the server goes; none: the server goes before the launch.
        const char* shown;
        int starts;
    } moments[] = {{"before it has connected", nullptr, 1},
                   {"while its models load", "state loading", 6},
                   {"ready to dictate", "state ready", 1}};
    int start = 0;
    for (const auto& [moment, shown, starts] : moments) {
        for (int round = 0; round < starts; ++round) {
            SCOPED_TRACE(std::string(moment) + ", start " + std::to_string(round + 1));
            app::SecondXServer server;
            ASSERT_FALSE(server.name().empty()) << "the second X server did not start";
            const auto own = world->home.path() / ("second-" + std::to_string(++start));
            fs::create_directories(own / "data" / "Parlanto");
            fs::create_directory_symlink(world->home.path() / "data" / "Parlanto" / "Models",
                                         own / "data" / "Parlanto" / "Models");
            fs::copy_file(world->home.path() / "data" / "Parlanto" / "settings.json",
                          own / "data" / "Parlanto" / "settings.json");
            const auto log = own / "parlanto.log";
            if (!shown) server.end();
            auto application = world->session.launch(
                {*DesktopSession::program("taskset"), "-c", twoProcessors(), "/usr/bin/env", "DISPLAY=" + server.name(),
                 (world->installation / "Parlanto").string()},
                {"HOME=" + own.string(), "XDG_CONFIG_HOME=" + (own / "config").string(),
                 "XDG_DATA_HOME=" + (own / "data").string(), "XDG_CACHE_HOME=" + (own / "cache").string()},
                log.string());
            const auto logged = [&](const std::string& line) {
                std::ifstream input(log);
                return std::string(std::istreambuf_iterator<char>(input), {}).find(line) != std::string::npos;
            };
            if (shown) {
                ASSERT_TRUE(World::spinUntil([&] { return logged(shown); }, 120s))
                    << "the application never showed " << shown;
                server.end();
            }

            const auto code = application.wait(60s);
            ASSERT_TRUE(code) << "the application went on without its X server";
            EXPECT_EQ(*code, 1) << (*code > 128 ? "ended by signal " + std::to_string(*code - 128) : "");
            EXPECT_TRUE(logged("the X server is gone: the application ends"));
        }
    }
}

}  // namespace
}  // namespace parlanto::core
