/*
 * Turns off another application's launch at login through its accessible user interface, then asks
 * it to quit. The switch-over checks the installed bundle first, then the preference file, and
 * touches the settings window only when the file does not already say off and both version and
 * permission fit. It reports completion only after the file says off and no running instance is
 * left; every other way out is a pending outcome, some after opening the settings for the user.
 * Nothing is remembered between calls: preference, running instance and interface elements are
 * looked up afresh.
 */
#include "ParlantoCore/WisprSwitch/WisprSwitch.hpp"

#include <chrono>
#include <deque>

#include <nlohmann/json.hpp>

#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Foundation/FileData.hpp"

namespace parlanto::core {
namespace {

using namespace std::chrono_literals;
using platform::concurrency::CancellationError;

// Compared for equality, so any other version, newer ones included, takes the guided path.
constexpr const char* verifiedVersion = "1.6.1034";
constexpr const char* checkboxRole = "AXCheckBox";
// Labels must match in full, including case, which is why the ellipsis character and three dots
// are listed separately.
const std::set<std::string> settingsLabels = {"Settings", "Settings…", "Settings...", "Preferences…"};
const std::set<std::string> guidedSettingsLabels = {"Settings", "Settings…", "Settings..."};
const std::set<std::string> sectionLabels = {"System"};
const std::set<std::string> checkboxLabels = {"Launch app at login"};
// The roles accepted when a search names none; they keep a plain text or heading with the same
// label from being taken for the control.
const std::set<std::string> clickableRoles = {"AXButton", "AXMenuItem", "AXRadioButton", "AXCheckBox"};
// Upper bound on the elements looked at in one search, so a huge tree cannot hold it up for long.
constexpr int searchLimit = 1500;
// Elements at depth 19 still have their children queued, so depth 20 is looked at but not
// expanded.
constexpr int deepestParent = 19;

// Must stay above the outcomes: they are built from it during static initialisation, which follows
// the order of definition in a file.
const std::string checkByHand =
    " Settings → System → Launch app at login prüfen; anschließend Wispr Flow regulär beenden.";

WisprSwitchOutcome pending(const std::string& reason) { return {WisprSwitchStatus::pending, reason}; }
WisprSwitchOutcome completed(const std::string& reason) { return {WisprSwitchStatus::completed, reason}; }

const WisprSwitchOutcome notInstalled = pending(
    "Wispr Flow wurde nicht am erwarteten Installationsort gefunden. Autostart und laufenden Prozess manuell prüfen.");
const WisprSwitchOutcome alreadyDone = completed("Wispr-Flow-Autostart ist ausgeschaltet und Wispr Flow läuft nicht.");
const WisprSwitchOutcome quitNotDelivered =
    pending("Autostart ist aus; Wispr Flow konnte noch nicht regulär beendet werden." + checkByHand);
const WisprSwitchOutcome stillRunning = pending("Autostart ist aus; Wispr Flow läuft weiterhin." + checkByHand);
const WisprSwitchOutcome quitWithLoginOff =
    completed("Wispr-Flow-Autostart war bereits ausgeschaltet. Wispr Flow wurde regulär beendet.");
const WisprSwitchOutcome quitButLoginUnconfirmed =
    pending("Wispr Flow ist beendet; Autostart muss erneut geprüft werden." + checkByHand);
const WisprSwitchOutcome unverified =
    pending("Wispr Flow öffnen: Settings → System → Launch app at login ausschalten, dann Wispr Flow beenden. Version "
            "oder Bedienungshilfen sind nicht verifiziert.");
const WisprSwitchOutcome launchFailed = pending("Wispr Flow konnte nicht geöffnet werden; Wechsel manuell abschließen.");
const WisprSwitchOutcome settingsNotFound = pending("Wispr-Flow-Settings konnten nicht sicher gefunden werden." + checkByHand);
const WisprSwitchOutcome sectionNotFound = pending("Der geprüfte System-Bereich wurde nicht gefunden." + checkByHand);
const WisprSwitchOutcome checkboxUnreadable = pending("Wispr-Flow-Autostart ist nicht lesbar." + checkByHand);
const WisprSwitchOutcome toggleFailed = pending("Autostart konnte nicht umgeschaltet werden." + checkByHand);
const WisprSwitchOutcome notConfirmed = pending(
    "Autostart wurde weder im Wispr-Feld noch in den Wispr-Flow-Einstellungen gemeinsam bestätigt." + checkByHand);
const WisprSwitchOutcome switchedOffStillRunning =
    pending("Autostart ist ausgeschaltet; Wispr Flow läuft weiterhin. Bitte regulär beenden." + checkByHand);
const WisprSwitchOutcome confirmed =
    completed("Wispr-Flow-Autostart per UI und Einstellungen bestätigt ausgeschaltet; Wispr Flow regulär beendet. "
              "Separate Linux-Autostarteinträge bei Bedarf manuell prüfen.");
const WisprSwitchOutcome interrupted = pending("Wechsel unterbrochen." + checkByHand);

}  // namespace

// The workspace is asked only when no location was given. It is reached through the parameter
// because desktop_ is initialised last.
WisprSwitch::WisprSwitch(std::optional<std::filesystem::path> applicationURL, std::filesystem::path configURL,
                         Desktop desktop)
    : applicationURL_(applicationURL ? std::move(*applicationURL)
                                     : installedURL(desktop.workspace).value_or("/Applications/Wispr Flow.app")),
      configURL_(std::move(configURL)),
      desktop_(desktop) {}

// A running instance comes first, as it may run from another place than the one the workspace
// knows. If it has no bundle location, the workspace is asked after all.
std::optional<std::filesystem::path> WisprSwitch::installedURL(SwitchWorkspace& workspace) {
    const auto running = workspace.runningApplications(bundleID);
    if (!running.empty()) {
        if (auto url = running.front()->bundleURL()) return url;
    }
    return workspace.urlForApplication(bundleID);
}

// Parsing with exceptions off turns bad JSON into a discarded value, on which the first at()
// throws. An unreadable file, a missing key and bad JSON thus all end in the catch, and a value
// that is not a boolean, such as 0 or "false", also gives nothing.
std::optional<bool> WisprSwitch::loginPreference() const {
    try {
        const auto root = nlohmann::json::parse(platform::foundation::readData(configURL_), nullptr, false);
        const auto value = root.at("prefs").at("user").at("openAtLogin");
        if (value.is_boolean()) return value.get<bool>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Searches breadth first, so the match nearest the root wins. One label attribute is enough, but
// the role must fit too: a static text "System" is passed over, and its children are still
// searched.
WisprSwitch::Element WisprSwitch::find(const Element& root, const std::optional<std::string>& role,
                                       const std::set<std::string>& labels) const {
    std::deque<std::pair<Element, int>> queue{{root, 0}};
    for (int taken = 0; taken < searchLimit && !queue.empty(); ++taken) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        bool labelled = false;
        for (const char* attribute : {"AXTitle", "AXDescription", "AXIdentifier"}) {
            const auto text = element->string(attribute);
            labelled = labelled || (text && labels.contains(*text));
        }
        if (labelled) {
            const auto actual = element->string("AXRole");
            if (actual && (role ? *actual == *role : clickableRoles.contains(*actual))) return element;
        }
        if (depth <= deepestParent) {
            for (auto& child : element->children()) queue.emplace_back(std::move(child), depth + 1);
            if (depth == 0) {
                // Requested for the root alone. It joins the queue behind the root's children, so
                // a match among those is found before one in the menu bar.
                if (auto menuBar = element->element("AXMenuBar")) queue.emplace_back(std::move(menuBar), 1);
            }
        }
    }
    return nullptr;
}

std::optional<std::int64_t> WisprSwitch::checkboxValue(const Element& element) const { return element->integerValue(); }

// The pause follows the last check as well, so 20, 40 and 60 checks pause for about 1, 2 and 3
// seconds in all, plus the time the checks take. A stop requested beforehand throws before the
// first check.
template <typename Check>
bool WisprSwitch::waitUntil(int checks, Check check, const std::stop_token& stop) {
    for (int index = 0; index < checks; ++index) {
        platform::concurrency::checkCancellation(stop);
        if (check()) return true;
        desktop_.sleeper.sleep(50ms, stop);
    }
    return false;
}

bool WisprSwitch::hasVerifiedVersion() const {
    const auto bundle = desktop_.workspace.bundle(applicationURL_);
    return bundle && bundle->shortVersion == verifiedVersion;
}

std::shared_ptr<SwitchRunningApplication> WisprSwitch::runningInstance() const {
    const auto running = desktop_.workspace.runningApplications(bundleID);
    return running.empty() ? nullptr : running.front();
}

// A stop looks the same as a timeout here, so callers report the application as still running, not
// the switch as interrupted.
bool WisprSwitch::waitForQuit(const std::stop_token& stop) {
    try {
        return waitUntil(60, [&] { return runningInstance() == nullptr; }, stop);
    } catch (const CancellationError&) {
        return false;
    }
}

WisprSwitchOutcome WisprSwitch::switchFromWispr(std::stop_token stop) {
    const auto bundle = desktop_.workspace.bundle(applicationURL_);
    // Another application at the expected path counts as not installed, so it is never opened or
    // pressed.
    if (!bundle || bundle->bundleIdentifier != bundleID) return notInstalled;

    // An unreadable preference compares unequal to false, so it never passes for switched off.
    const auto loginOff = [&] { return loginPreference() == false; };
    // With the preference already off, no interface is needed, so version and permission do not
    // matter on this path.
    if (loginOff()) {
        const auto instance = runningInstance();
        if (!instance) return alreadyDone;
        if (!instance->terminate()) return quitNotDelivered;
        if (!waitForQuit(stop)) return stillRunning;
        // Read again after the quit: a preference that was changed or became unreadable meanwhile
        // must not be reported as completed.
        return loginOff() ? quitWithLoginOff : quitButLoginUnconfirmed;
    }

    // Nothing in the switch-over's own steps is pressed before both conditions hold.
    if (!hasVerifiedVersion() || !desktop_.accessibility.isProcessTrusted()) {
        openGuidedSettings();
        return unverified;
    }

    auto instance = runningInstance();
    if (instance) {
        instance->activate();
    } else {
        try {
            instance = desktop_.workspace.openApplication(applicationURL_);
        } catch (const std::exception&) {
            return launchFailed;
        }
        if (!instance) return launchFailed;
    }
    const auto root = desktop_.accessibility.application(instance->processIdentifier());
    if (!root) {
        openGuidedSettings();
        return settingsNotFound;
    }
    // Searches the tree on each call, because the checkbox may appear only after the presses
    // below.
    const auto findCheckbox = [&] { return find(root, checkboxRole, checkboxLabels); };

    // If the settings already show the checkbox, the way through the settings and the section is
    // skipped.
    if (!findCheckbox()) {
        const auto guided = [&](const WisprSwitchOutcome& outcome) {
            openGuidedSettings();
            return outcome;
        };
        // A stop during these waits counts as not found, so it ends in the guided outcome of that
        // step.
        const auto waitFor = [&](const auto& check) {
            try {
                return waitUntil(20, check, stop);
            } catch (const CancellationError&) {
                return false;
            }
        };
        const auto settings = find(root, std::nullopt, settingsLabels);
        if (!settings || !settings->press()) return guided(settingsNotFound);
        if (!waitFor([&] { return find(root, std::nullopt, sectionLabels) != nullptr; })) return guided(settingsNotFound);
        // The wait reports only that the section appeared, so it is searched for again to get the
        // element to press.
        const auto section = find(root, std::nullopt, sectionLabels);
        if (!section || !section->press()) return guided(sectionNotFound);
        if (!waitFor([&] { return findCheckbox() != nullptr; })) return guided(sectionNotFound);
    }

    const auto checkbox = findCheckbox();
    const auto value = checkbox ? checkboxValue(checkbox) : std::nullopt;
    // Only 0 and 1 are accepted. With any other value, a press could not be relied on to switch it
    // off.
    if (!value || (*value != 0 && *value != 1)) return checkboxUnreadable;
    // A press toggles, so it is sent only at 1; at 0 it would switch launch at login on. A box at
    // 0 with a preference not yet off goes straight to the confirmation.
    if (*value == 1 && !checkbox->press()) return toggleFailed;

    try {
        const bool switchedOff = waitUntil(
            40,
            [&] {
                // The box is looked up anew in case the interface was rebuilt after the press. Box
                // and file must both say off within the same check; a box at 0 while the file
                // still says true keeps the wait going.
                const auto current = findCheckbox();
                return current && checkboxValue(current) == 0 && loginOff();
            },
            stop);
        if (!switchedOff) return notConfirmed;
    } catch (const CancellationError&) {
        return interrupted;
    }

    // The quit comes after the confirmation, because the box can be read only while the
    // application runs.
    if (!instance->terminate()) return quitNotDelivered;
    if (!waitForQuit(stop)) return switchedOffStillRunning;
    return loginOff() ? confirmed : quitButLoginUnconfirmed;
}

// Does not wait for the window: if the settings control is not in the tree yet, the application is
// just left open. Without permission or the expected version it opens the application and presses
// nothing.
void WisprSwitch::openGuidedSettings() {
    std::error_code error;
    if (std::filesystem::exists(applicationURL_, error)) {
        try {
            desktop_.workspace.openApplication(applicationURL_);
        } catch (const std::exception&) {
        }
    }
    if (!desktop_.accessibility.isProcessTrusted() || !hasVerifiedVersion()) return;
    // Looked up separately, since the launch above may have been skipped or have failed.
    const auto instance = runningInstance();
    if (!instance) return;
    if (const auto root = desktop_.accessibility.application(instance->processIdentifier())) {
        if (const auto settings = find(root, std::nullopt, guidedSettingsLabels)) settings->press();
    }
}

}  // namespace parlanto::core
