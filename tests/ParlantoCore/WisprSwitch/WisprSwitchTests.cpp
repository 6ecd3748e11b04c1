/*
 * Runs the switch-over against a scripted desktop and checks its outcome, the number of pauses and
 * the requests it made. A Scene holds a real preferences file and a FakeDesktop, which serves the
 * switch as workspace, accessibility and sleeper at once. Pressing an element or pausing can call
 * a hook, and these hooks change the window tree, the process or the file while the run is under
 * way. Sleeping takes no real time, so the pause count acts as the clock. Scripts have to be in
 * place before Scene::run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "ParlantoCore/WisprSwitch/WisprSwitch.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::core {
namespace {

// A user-interface element of the scripted Wispr Flow.
class FakeElement : public SwitchElement {
public:
    FakeElement(std::string role, std::string title) : role_(std::move(role)), title_(std::move(title)) {}

    // An element without a title reports no title at all, as does a query for an attribute other
    // than role and title.
    std::optional<std::string> string(const std::string& attribute) const override {
        if (attribute == "AXRole") return role_;
        if (attribute == "AXTitle" && !title_.empty()) return title_;
        return std::nullopt;
    }
    std::shared_ptr<SwitchElement> element(const std::string& attribute) const override {
        return attribute == "AXMenuBar" ? menuBar : nullptr;
    }
    // Builds a new list on every call, so a search sees elements that a press handler added since
    // the last look.
    std::vector<std::shared_ptr<SwitchElement>> children() const override {
        return {childElements.begin(), childElements.end()};
    }
    std::optional<std::int64_t> integerValue() const override { return value; }
    bool press() override {
        // Counted before the handler runs, so a press that fails still shows up in the count.
        ++presses;
        // Without a handler a press succeeds and changes nothing.
        return onPress ? onPress() : true;
    }

    // Returns the new child and not this element, so chained calls go one level deeper each time.
    std::shared_ptr<FakeElement> add(std::string role, std::string title) {
        childElements.push_back(std::make_shared<FakeElement>(std::move(role), std::move(title)));
        return childElements.back();
    }

    std::vector<std::shared_ptr<FakeElement>> childElements;
    std::shared_ptr<SwitchElement> menuBar;
    std::optional<std::int64_t> value;
    std::function<bool()> onPress;
    int presses = 0;

private:
    std::string role_;
    std::string title_;
};

struct FakeDesktop;

class FakeApplication : public SwitchRunningApplication {
public:
    // Keeps a reference to the desktop that owns it, so a quit request can change that desktop's
    // running flag. The desktop must therefore stay where it was built.
    explicit FakeApplication(FakeDesktop& desktop) : desktop_(desktop) {}
    std::int32_t processIdentifier() const override { return 4242; }
    std::optional<std::filesystem::path> bundleURL() const override { return "/opt/Wispr Flow.app"; }
    bool terminate() override;
    void activate() override { ++activations; }

    int activations = 0;

private:
    FakeDesktop& desktop_;
};

// Wispr Flow and the desktop around it, scripted by each test.
struct FakeDesktop : SwitchWorkspace, SwitchAccessibility, platform::concurrency::Sleeper {
    // The application is listed only while the running flag is set, which is how the switch can
    // notice that it has quit or been launched.
    std::vector<std::shared_ptr<SwitchRunningApplication>> runningApplications(const std::string& bundleID) override {
        if (bundleID != WisprSwitch::bundleID || !running) return {};
        return {wispr};
    }
    std::optional<std::filesystem::path> urlForApplication(const std::string&) override { return std::nullopt; }
    std::optional<ApplicationBundle> bundle(const std::filesystem::path& url) override {
        // A bundle is found at applicationURL only, so a test that moves the application sets that
        // field before the run.
        if (url != applicationURL || !installed) return std::nullopt;
        return installed;
    }
    std::shared_ptr<SwitchRunningApplication> openApplication(const std::filesystem::path& url) override {
        // The path is recorded before the launch can fail, so a failed attempt is visible too.
        opened.push_back(url);
        if (!launches) throw std::runtime_error("cannot launch");
        running = true;
        return wispr;
    }
    bool isProcessTrusted() const override {
        // Counting the queries lets tests prove that a path was decided without asking for the
        // permission.
        ++trustQueries;
        return trusted;
    }
    std::shared_ptr<SwitchElement> application(std::int32_t processIdentifier) override {
        // The number must match FakeApplication::processIdentifier, or the switch would get no
        // element tree.
        return processIdentifier == 4242 ? root : nullptr;
    }
    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
        // A stop that has already been requested ends the sleep with an exception before the pause
        // is counted, so the count holds completed pauses only.
        if (stop.stop_requested()) throw platform::concurrency::CancellationError();
        EXPECT_EQ(duration, std::chrono::milliseconds(50));
        ++pauses;
        // The hook gets the number of this pause, starting at 1, and runs before the switch looks
        // at the world again. A change made in pause 3 is thus seen after exactly three pauses.
        if (onPause) onPause(pauses);
    }

    std::filesystem::path applicationURL = "/opt/Wispr Flow.app";
    std::optional<ApplicationBundle> installed = ApplicationBundle{WisprSwitch::bundleID, "1.6.1034"};
    std::shared_ptr<FakeApplication> wispr = std::make_shared<FakeApplication>(*this);
    std::shared_ptr<FakeElement> root = std::make_shared<FakeElement>("AXApplication", "Wispr Flow");
    bool running = true;
    // Together with quits this gives three results of a quit request: not delivered returns false,
    // delivered but ignored returns true and leaves the application running, and delivered and
    // obeyed ends it.
    bool quitDelivered = true;
    bool quits = true;
    bool launches = true;
    bool trusted = true;
    std::vector<std::filesystem::path> opened;
    mutable int trustQueries = 0;
    int terminations = 0;
    int pauses = 0;
    std::function<void(int)> onPause;
};

// Defined down here because it uses the members of FakeDesktop, which is only declared where the
// class stands. The request is counted whatever its result.
bool FakeApplication::terminate() {
    ++desktop_.terminations;
    if (desktop_.quits && desktop_.quitDelivered) desktop_.running = false;
    return desktop_.quitDelivered;
}

// One switch-over's world: Wispr Flow's preferences file and the scripted desktop.
class Scene {
public:
    // Launch at login starts switched on, so a test that does nothing more takes the long way
    // through the settings.
    Scene() { writeLoginPreference(true); }

    void writeLoginPreference(std::optional<bool> openAtLogin) {
        nlohmann::json user = nlohmann::json::object();
        // Without a value the key is left out of the file. With true the content is
        // {"prefs":{"user":{"openAtLogin":true}}}.
        if (openAtLogin) user["openAtLogin"] = *openAtLogin;
        // The stream is a temporary that closes at the end of this statement, so the full text is
        // in the file when the call returns.
        std::ofstream(config, std::ios::trunc) << nlohmann::json{{"prefs", {{"user", user}}}}.dump();
    }

    // Wispr Flow's settings as reached from its menu bar: "Settings…" shows the "System" section,
    // which shows the checkbox; switching it off writes the preference.
    void buildSettingsWindow(std::int64_t checkboxValue = 1) {
        auto menuBar = std::make_shared<FakeElement>("AXMenuBar", "");
        desktop.root->menuBar = menuBar;
        settingsItem = menuBar->add("AXMenuBarItem", "Wispr Flow")->add("AXMenuItem", "Settings…");
        // The window, the section button and the checkbox appear only as the presses happen. Until
        // then system and checkbox are null, so a test cannot script them right after building the
        // scene.
        settingsItem->onPress = [this, checkboxValue] {
            // From here on the member refers to the settings window, which is where addCheckbox
            // will put the checkbox.
            window = desktop.root->add("AXWindow", "Settings");
            window->add("AXStaticText", "System");  // a label of the same name is not clickable
            system = window->add("AXRadioButton", "System");
            system->onPress = [this, checkboxValue] {
                addCheckbox(checkboxValue);
                return true;
            };
            return true;
        };
    }

    void addCheckbox(std::int64_t value, const std::shared_ptr<FakeElement>& parent = nullptr) {
        // Without a parent the checkbox goes into the current window. Called on a new scene, that
        // is the main window, so the checkbox can be found at once and no settings entry is
        // needed.
        checkbox = (parent ? parent : window)->add("AXCheckBox", "Launch app at login");
        checkbox->value = value;
        // The press changes both the shown value and the file, because the switch accepts the
        // result only when the two agree. Tests replace this handler to break one of them.
        checkbox->onPress = [this] {
            checkbox->value = 0;
            writeLoginPreference(false);
            return true;
        };
    }

    WisprSwitchOutcome run(std::stop_token stop = {}) {
        // The desktop is passed three times, once for each role. Path and file are read here, so
        // changes made by a script before the run take effect.
        WisprSwitch wisprSwitch(desktop.applicationURL, config, {desktop, desktop, desktop});
        return wisprSwitch.switchFromWispr(stop);
    }

    testsupport::TemporaryDirectory folder;
    std::filesystem::path config = folder / "config.json";
    FakeDesktop desktop;
    std::shared_ptr<FakeElement> settingsItem;
    // Member order matters: the config path needs the folder, and this initializer adds to the
    // desktop's root, so both have to be declared earlier.
    std::shared_ptr<FakeElement> window = desktop.root->add("AXWindow", "Wispr Flow");
    std::shared_ptr<FakeElement> system;
    std::shared_ptr<FakeElement> checkbox;
};

// Starts with a space because it is appended directly to a reason that ends in a full stop.
const std::string checkByHand =
    " Settings → System → Launch app at login prüfen; anschließend Wispr Flow regulär beenden.";

WisprSwitchOutcome pending(const std::string& reason) { return {WisprSwitchStatus::pending, reason}; }

const WisprSwitchOutcome confirmed{WisprSwitchStatus::completed,
                                   "Wispr-Flow-Autostart per UI und Einstellungen bestätigt ausgeschaltet; Wispr Flow "
                                   "regulär beendet. Separate Linux-Autostarteinträge bei Bedarf manuell prüfen."};

TEST(WisprSwitch, NotInstalledWhereExpected) {
    // Three ways to miss the application: no bundle, a bundle with another identifier, and one
    // without an identifier. The right version number does not help in the last two.
    for (const auto& installed : {std::optional<ApplicationBundle>(), std::optional(ApplicationBundle{"org.other", "1.6.1034"}),
                                  std::optional(ApplicationBundle{std::nullopt, "1.6.1034"})}) {
        Scene scene;
        scene.desktop.installed = installed;
        EXPECT_EQ(scene.run(), pending("Wispr Flow wurde nicht am erwarteten Installationsort gefunden. Autostart und "
                                       "laufenden Prozess manuell prüfen."));
        // The counters are never negative, so a sum of zero means that none of these things
        // happened.
        EXPECT_EQ(scene.desktop.terminations + scene.desktop.pauses + scene.desktop.trustQueries, 0);
        EXPECT_TRUE(scene.desktop.opened.empty());
    }
}

TEST(WisprSwitch, WithLoginAlreadyOffItOnlyAsksToQuit) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> script;
        WisprSwitchOutcome outcome;
        // Pauses of 50 ms that the run is expected to take. An application that refuses to quit is
        // given 60 of them, which is 3 seconds.
        int pauses;
    };
    const Case cases[] = {
        {"not running", [](Scene& scene) { scene.desktop.running = false; },
         {WisprSwitchStatus::completed, "Wispr-Flow-Autostart ist ausgeschaltet und Wispr Flow läuft nicht."}, 0},
        {"quits", [](Scene&) {},
         {WisprSwitchStatus::completed, "Wispr-Flow-Autostart war bereits ausgeschaltet. Wispr Flow wurde regulär beendet."}, 0},
        {"quit request not delivered", [](Scene& scene) { scene.desktop.quitDelivered = false; },
         pending("Autostart ist aus; Wispr Flow konnte noch nicht regulär beendet werden." + checkByHand), 0},
        {"refuses to quit", [](Scene& scene) { scene.desktop.quits = false; },
         pending("Autostart ist aus; Wispr Flow läuft weiterhin." + checkByHand), 60},
        {"quits late and turns its launch at login back on",
         [](Scene& scene) {
             scene.desktop.quits = false;
             // The application stays for nine pauses, then quits in the tenth and leaves the
             // preference on. The expected outcome is pending, so the file has to be read again
             // after the quit and not just at the start.
             scene.desktop.onPause = [&scene](int pause) {
                 if (pause < 10) return;
                 scene.desktop.running = false;
                 scene.writeLoginPreference(true);
             };
         },
         pending("Wispr Flow ist beendet; Autostart muss erneut geprüft werden." + checkByHand), 10},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Scene scene;
        scene.writeLoginPreference(false);
        item.script(scene);
        EXPECT_EQ(scene.run(), item.outcome);
        EXPECT_EQ(scene.desktop.pauses, item.pauses);
        // With the preference already off the switch never needs the user interface, so it must
        // not ask for the accessibility permission.
        EXPECT_EQ(scene.desktop.trustQueries, 0);
    }
}

TEST(WisprSwitch, UnverifiedVersionOrPermissionOpensTheSettingsForTheUser) {
    const auto unverified = pending("Wispr Flow öffnen: Settings → System → Launch app at login ausschalten, dann Wispr "
                                    "Flow beenden. Version oder Bedienungshilfen sind nicht verifiziert.");
    for (const bool trusted : {true, false}) {
        Scene scene;
        scene.buildSettingsWindow();
        // The application folder is created on disk inside the temporary folder, so the path
        // handed to the switch really exists.
        std::filesystem::create_directories(scene.folder / "Wispr Flow.app");
        scene.desktop.applicationURL = scene.folder / "Wispr Flow.app";
        // Each round has one obstacle only: first a permitted run with version 1.6.1035, then
        // version 1.6.1034 without the permission. Both lead to the same outcome.
        scene.desktop.installed->shortVersion = trusted ? "1.6.1035" : "1.6.1034";
        scene.desktop.trusted = trusted;
        EXPECT_EQ(scene.run(), unverified);
        // The application is opened for the user although it is already running, but nothing in it
        // is pressed or ended.
        EXPECT_EQ(scene.desktop.opened, std::vector<std::filesystem::path>{scene.desktop.applicationURL});
        EXPECT_EQ(scene.settingsItem->presses, 0);
        EXPECT_EQ(scene.desktop.terminations, 0);
    }
}

TEST(WisprSwitch, SwitchesOffThroughTheSettingsWindowAndQuits) {
    Scene scene;
    scene.buildSettingsWindow();
    EXPECT_EQ(scene.run(), confirmed);
    EXPECT_EQ(scene.desktop.wispr->activations, 1);
    EXPECT_EQ(scene.settingsItem->presses, 1);
    EXPECT_EQ(scene.system->presses, 1);
    EXPECT_EQ(scene.checkbox->presses, 1);
    EXPECT_EQ(scene.desktop.terminations, 1);
    // The handlers change the window and the file during the press itself, so every wait finds its
    // condition met at the first look and no pause is needed.
    EXPECT_EQ(scene.desktop.pauses, 0);

    // Not running: launched first.
    Scene launched;
    launched.desktop.running = false;
    launched.buildSettingsWindow();
    EXPECT_EQ(launched.run(), confirmed);
    // Exactly one launch, at the configured path. The fake sets its running flag there, after
    // which the run goes on as in the first scene.
    EXPECT_EQ(launched.desktop.opened, std::vector<std::filesystem::path>{launched.desktop.applicationURL});

    Scene failing;
    failing.desktop.running = false;
    failing.desktop.launches = false;
    EXPECT_EQ(failing.run(), pending("Wispr Flow konnte nicht geöffnet werden; Wechsel manuell abschließen."));
}

TEST(WisprSwitch, ACheckboxAlreadyOffIsNotPressedButConfirmed) {
    Scene scene;
    // The value is 0 while the file still says true, so the run goes through the interface, finds
    // nothing to press and then waits for the file to agree.
    scene.addCheckbox(0);
    // Wispr Flow writes its preferences a little later.
    scene.desktop.onPause = [&](int pause) {
        if (pause == 3) scene.writeLoginPreference(false);
    };
    EXPECT_EQ(scene.run(), confirmed);
    EXPECT_EQ(scene.checkbox->presses, 0);
    EXPECT_EQ(scene.desktop.pauses, 3);
}

TEST(WisprSwitch, FailuresOnTheWayEndPending) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> script;
        WisprSwitchOutcome outcome;
        // The pause counts show which wait ran out: 20 pauses or 1 second for an element to
        // appear, 40 or 2 seconds for the confirmation, and 60 or 3 seconds for the quit. Zero
        // means the run gave up without waiting.
        int pauses;
        int terminations;
    };
    const Case cases[] = {
        {"no settings entry", [](Scene&) {}, pending("Wispr-Flow-Settings konnten nicht sicher gefunden werden." + checkByHand), 0, 0},
        {"settings without a System section",
         [](Scene& scene) {
             scene.buildSettingsWindow();
             // The press reports success but opens no window, so the search for the section runs
             // through all its 20 pauses.
             scene.settingsItem->onPress = [] { return true; };
         },
         pending("Wispr-Flow-Settings konnten nicht sicher gefunden werden." + checkByHand), 20, 0},
        {"pressing settings fails",
         [](Scene& scene) {
             scene.buildSettingsWindow();
             scene.settingsItem->onPress = [] { return false; };
         },
         pending("Wispr-Flow-Settings konnten nicht sicher gefunden werden." + checkByHand), 0, 0},
        {"System shows no checkbox",
         [](Scene& scene) {
             scene.buildSettingsWindow();
             auto& settings = scene.settingsItem->onPress;
             // The original handler is copied into the lambda before the assignment replaces it.
             // Capturing the reference instead would make the handler call itself without end.
             settings = [&scene, open = settings] {
                 open();
                 // The section button exists only after open has run, so its handler is replaced
                 // here. Pressing it then succeeds without adding a checkbox.
                 scene.system->onPress = [] { return true; };
                 return true;
             };
         },
         pending("Der geprüfte System-Bereich wurde nicht gefunden." + checkByHand), 20, 0},
        {"checkbox value unreadable", [](Scene& scene) { scene.addCheckbox(2); },
         pending("Wispr-Flow-Autostart ist nicht lesbar." + checkByHand), 0, 0},
        {"checkbox press fails",
         [](Scene& scene) {
             scene.addCheckbox(1);
             scene.checkbox->onPress = [] { return false; };
         },
         pending("Autostart konnte nicht umgeschaltet werden." + checkByHand), 0, 0},
        {"preference stays on",
         [](Scene& scene) {
             scene.addCheckbox(1);
             // The checkbox shows off but the file is left on. As only one of the two agrees, the
             // switch must not ask the application to quit.
             scene.checkbox->onPress = [&scene] {
                 scene.checkbox->value = 0;
                 return true;
             };
         },
         pending("Autostart wurde weder im Wispr-Feld noch in den Wispr-Flow-Einstellungen gemeinsam bestätigt." +
                 checkByHand),
         40, 0},
        {"refuses to quit", [](Scene& scene) {
             scene.addCheckbox(1);
             scene.desktop.quits = false;
         },
         pending("Autostart ist ausgeschaltet; Wispr Flow läuft weiterhin. Bitte regulär beenden." + checkByHand), 60, 1},
        {"quit request not delivered", [](Scene& scene) {
             scene.addCheckbox(1);
             scene.desktop.quitDelivered = false;
         },
         pending("Autostart ist aus; Wispr Flow konnte noch nicht regulär beendet werden." + checkByHand), 0, 1},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        Scene scene;
        item.script(scene);
        EXPECT_EQ(scene.run(), item.outcome);
        EXPECT_EQ(scene.desktop.pauses, item.pauses);
        EXPECT_EQ(scene.desktop.terminations, item.terminations);
    }
}

TEST(WisprSwitch, AStopEndsTheWaitWithItsOutcome) {
    // Requests the stop from inside the chosen pause, so it arrives while a wait is in progress.
    // The source is captured by reference and has to live until the run ends.
    const auto stopAt = [](Scene& scene, std::stop_source& source, int pause) {
        scene.desktop.onPause = [&source, pause](int count) {
            if (count == pause) source.request_stop();
        };
    };
    {
        Scene scene;
        std::stop_source source;
        scene.addCheckbox(1);
        // The file is never written, so the run is still waiting for confirmation when the stop
        // comes in the second pause. This wait has an outcome of its own for an interruption, and
        // no quit is requested.
        scene.checkbox->onPress = [&] {
            scene.checkbox->value = 0;
            return true;
        };
        stopAt(scene, source, 2);
        EXPECT_EQ(scene.run(source.get_token()),
                  pending("Wechsel unterbrochen. Settings → System → Launch app at login prüfen; anschließend Wispr "
                          "Flow regulär beenden."));
        EXPECT_EQ(scene.desktop.terminations, 0);
    }
    {
        Scene scene;
        std::stop_source source;
        scene.addCheckbox(1);
        // The checkbox works normally here, so the stop falls into the wait for the quit. The
        // outcome is the same as when that wait runs out, since the preference is already off.
        scene.desktop.quits = false;
        stopAt(scene, source, 5);
        EXPECT_EQ(scene.run(source.get_token()),
                  pending("Autostart ist ausgeschaltet; Wispr Flow läuft weiterhin. Bitte regulär beenden." + checkByHand));
    }
    {
        Scene scene;
        std::stop_source source;
        scene.buildSettingsWindow();
        // No window ever opens, so the stop in the first pause ends the search for the section. It
        // is reported just like a search that found nothing.
        scene.settingsItem->onPress = [] { return true; };
        stopAt(scene, source, 1);
        EXPECT_EQ(scene.run(source.get_token()), pending("Wispr-Flow-Settings konnten nicht sicher gefunden werden." + checkByHand));
    }
}

TEST(WisprSwitch, TheSearchStopsAtItsDepthAndSize) {
    const auto chain = [](Scene& scene, int depth) {
        auto parent = scene.desktop.root;
        // Adds one group fewer than the depth, and the checkbox forms the last level. Depth 20
        // means 19 nested groups and a checkbox 20 levels below the root.
        for (int level = 1; level < depth; ++level) parent = parent->add("AXGroup", "");
        scene.addCheckbox(0, parent);
    };
    // The preference turns off once the run is past its first check.
    for (const auto& [depth, found] : {std::pair{20, true}, std::pair{21, false}}) {
        Scene scene;
        chain(scene, depth);
        scene.desktop.onPause = [&](int) { scene.writeLoginPreference(false); };
        const auto outcome = scene.run();
        EXPECT_EQ(outcome == confirmed, found) << depth;
    }
    Scene wide;
    for (int index = 0; index < 1497; ++index) wide.window->add("AXButton", "");
    wide.addCheckbox(0);  // element 1 + window + 1497 buttons + checkbox: the 1,500th element
    wide.desktop.onPause = [&](int) { wide.writeLoginPreference(false); };
    EXPECT_EQ(wide.run(), confirmed);
    // One more button makes the checkbox the 1,501st element, just past what the search looks at,
    // so the run cannot be confirmed.
    Scene wider;
    for (int index = 0; index < 1498; ++index) wider.window->add("AXButton", "");
    wider.addCheckbox(0);
    wider.desktop.onPause = [&](int) { wider.writeLoginPreference(false); };
    EXPECT_NE(wider.run(), confirmed);
}

}  // namespace
}  // namespace parlanto::core
