/*
 * Brings the application up and takes it down again. Launching connects the shortcut, the
 * once-a-second permission refresh and the system events, then queues the start-up, which loads
 * the settings in the background and afterwards fills in the published state and checks the
 * models. Gestures and system events are passed on to the dictation calls. Termination runs as a
 * chain of waits that ends in the reply, with the quitting and shutdownComplete flags deciding
 * what a repeated request gets.
 */
#include <chrono>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"

namespace parlanto::app {

namespace {

// Moves a settings file that cannot be loaded out of the way, so that it survives the next save;
// returns where it went, or nothing when it could not be moved (or was not there).
std::optional<std::filesystem::path> setAside(const std::filesystem::path& url) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(url, error)) return std::nullopt;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    auto aside = url;
    aside += std::string(".unreadable-") + stamp;
    // The stamp has a resolution of one second, so a name that is taken gets a counter: first the
    // plain stamp, then the same with -2, then -3.
    for (int attempt = 2; std::filesystem::exists(aside, error); ++attempt) {
        aside = url;
        aside += std::string(".unreadable-") + stamp + "-" + std::to_string(attempt);
    }
    std::filesystem::rename(url, aside, error);
    if (error) return std::nullopt;
    return aside;
}

}  // namespace

void AppModel::launch() {
    // The callbacks capture a raw this, so each one first locks this weak pointer and does nothing
    // once the model is gone.
    const std::weak_ptr alive(alive_);
    hotkey_.setHandlers(
        [this, alive](DictationGesture gesture) {
            if (alive.lock()) handleGesture(gesture);
        },
        [this, alive](const std::string& message) {
            if (alive.lock()) hotkeyFailed(message);
        });
    later([this] { startUp(); });
    refreshClock_ = services_.loop.schedule(1.0, true, [this, alive] {
        if (alive.lock()) refreshPermissions();
    });
    services_.system.observe([this, alive](SystemEvent event) {
        if (alive.lock()) handleSystemEvent(event);
    });
}

void AppModel::startUp() {
    // Shared pointers carry the loaded document and the new file name from the background work to
    // the completion, which outlive this call.
    auto loaded = std::make_shared<core::ExportDocument>();
    auto aside = std::make_shared<std::optional<std::filesystem::path>>();
    const auto url = services_.support / "settings.json";
    inBackground(
        [&store = services_.store, loaded, aside, url] {
            try {
                *loaded = store.load();
            } catch (...) {
                *aside = setAside(url);
                // Thrown again so that the completion receives the error; the file has been moved
                // by then and the message can name its new place.
                throw;
            }
        },
        [this, loaded, aside, url](std::exception_ptr error) {
            if (error) {
                auto message = "Einstellungen konnten nicht geladen werden: " + describe(error, url);
                if (*aside) message += " Die Datei bleibt als „" + (*aside)->filename().string() + "“ erhalten.";
                showError(settingsFileError_, message);
            } else {
                document.set(*loaded);
            }
            // Start-up goes on after a failed load too, with the document left as it was.
            finishStartUp();
        });
}

void AppModel::finishStartUp() {
    // Must come before refreshPermissions, which does not complete the setup while loading is set.
    loading = false;
    checkingModels.set(true);
    wisprInstalled.set(services_.system.installedApplication(wisprBundleID).has_value());
    refreshImportPreview();
    std::error_code error;
    canUndoImport.set(std::filesystem::exists(services_.support / "wispr-import-undo.json", error));
    refreshPermissions();
    settingsNavigation.set(SettingsNavigation{
        .section = document->settings.onboardingComplete ? SettingsSection::overview : SettingsSection::setup});
    refreshHistory(false, false);
    // Without a tray the window is shown even after a finished setup.
    if (!document->settings.onboardingComplete || !trayAvailable) showSettings();

    checkModels()->whenFinished([this] { updateHotkey(); });
}

bool AppModel::applicationShouldHandleReopen() {
    openOverview();
    return true;
}

// The first request starts the chain and answers later; a request during the chain also gets later
// but starts no second one; after the chain the answer is now.
AppModel::TerminateReply AppModel::applicationShouldTerminate(std::function<void()> reply) {
    if (shutdownComplete) return TerminateReply::now;
    if (quitting) return TerminateReply::later;
    quitting = true;
    // An insertion under way ends first: it gives the user's clipboard back.
    const auto delivery = session_.pendingDelivery();
    // The pending delivery is fetched before this call, so that the chain below can still wait for
    // it.
    cancel();
    if (downloadTask) downloadTask->cancel();
    if (refreshClock_) refreshClock_->invalidate();

    // Only the writes pending now are awaited.
    const auto save = saveTask;
    const auto history = historyWriteTask;
    auto shutDown = [this, reply = std::move(reply)] {
        inBackground([formatter = services_.formatter] { formatter->shutdown(); },
                     [this, reply](std::exception_ptr) {
                         // Set before replying, so that a termination request made from within the
                         // reply is answered with now.
                         shutdownComplete = true;
                         reply();
                     });
    };
    // The order is settings save, then history write and delivery, then formatter shutdown, then
    // the reply.
    auto afterSave = [history, delivery, shutDown = std::move(shutDown)] {
        whenBothFinished(history, delivery, shutDown);
    };
    if (save) {
        save->whenFinished(afterSave);
    } else {
        afterSave();
    }
    return TerminateReply::later;
}

void AppModel::handleGesture(DictationGesture gesture) {
    switch (gesture) {
    case DictationGesture::start: start(false); break;
    case DictationGesture::stop: stop(); break;
    case DictationGesture::cancel: cancel(); break;
    // The shortcut latches hands-free recording itself; the session simply goes on.
    case DictationGesture::handsFree: break;
    case DictationGesture::copyLast:
        if (!results->empty()) copyResult(0);
        break;
    case DictationGesture::pasteLast: pasteLastResult(); break;
    }
}

void AppModel::hotkeyFailed(const std::string& message) {
    status.set(message);
    state.set(PillState::error);
}

void AppModel::handleSystemEvent(SystemEvent event) {
    switch (event) {
    case SystemEvent::willSleep:
        // A dictation is finished and kept, not thrown away; it is not inserted while the
        // computer sleeps.
        if (session_.holdForSleep()) break;
        cancel();
        state.set(PillState::paused);
        status.set("Computer im Ruhezustand");
        break;
    case SystemEvent::didWake: updateHotkey(); break;
    }
}

}  // namespace parlanto::app
