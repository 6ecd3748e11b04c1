/*
 * Builds the services, the model and the windows in the order they depend on each other, then
 * joins them with observers. A change in one of the model's recovery fields makes the shell gather
 * the whole recovery state again and hand it to the panel, while the panel's actions call back
 * into the model. Other observers write the session's course to the log. Quitting asks the model
 * first and ends the event loop only when it agrees.
 */
#include "Parlanto/Shell/ApplicationShell.hpp"

#include <QCoreApplication>

#include <cmath>

#include "Parlanto/Shell/LocalFormatterService.hpp"
#include "Parlanto/Shell/ProcessingPipelineService.hpp"
#include "Parlanto/Shell/QtFilePanels.hpp"
#include "ParlantoCore/CloudFormatter/CloudFormatter.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"
#include "ParlantoCore/SettingsStore/KeychainStorage.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "platform/Log/OSLog.hpp"

namespace parlanto::app {

ApplicationShell::ApplicationShell(const std::filesystem::path& support)
    : store_(support / "settings.json", WisprFiles::inHome()),
      downloader_(core::ModelPaths::models(), core::ModelPaths::speech()),
      wispr_(WisprFiles::inHome()),
      loginItem_(platform::servicemanagement::LoginItem::mainApplication("parlanto", "Korimo Direz")),
      panels_(std::make_unique<QtFilePanels>()) {
    // One speech runtime is shared by the model and, through the capture in makePipeline, by every
    // pipeline made there.
    auto speech = std::make_shared<core::SpeechRuntime>(core::ModelPaths::speech());
    // The members handed over here are declared ahead of model_, so they exist before it and are
    // destroyed after it. Keep that order when adding a service.
    model_ = std::make_unique<AppModel>(AppServices{
        .loop = loop_,
        .hotkey = hotkey_,
        .store = store_,
        .downloader = downloader_,
        .speech = speech,
        .formatter = std::make_shared<LocalFormatterService>(core::ModelPaths::formatter()),
        .system = system_,
        .loginItem = loginItem_,
        .panels = *panels_,
        .support = support,
        .capture = capture_,
        .delivery = delivery_,
        .uptime = platform::concurrency::UptimeClock::system(),
        .makePipeline = [speech](std::shared_ptr<core::TextFormatting> formatter,
                                 const DictationPipeline::Parameters& parameters) -> std::shared_ptr<DictationPipeline> {
            return std::make_shared<ProcessingPipelineService>(speech, std::move(formatter), parameters);
        },
        .makeCloudFormatter = [](const std::string& endpoint, const std::string& model, const std::string& key)
            -> std::shared_ptr<core::TextFormatting> {
            // The session checked that the endpoint parses.
            return std::make_shared<core::CloudFormatter>(*platform::network::URL::parse(endpoint), model, key);
        },
        .cloudKey = [] { return core::KeychainStorage("com.tarvello.Parlanto", "cloud-api-key").key(); },
        .clipboard = clipboard_,
        .wispr = wispr_});
    // Declared before model_ as well, so the plain pointer given to the model on the next line
    // stays valid for the model's whole life.
    historyServices_ = std::make_unique<AppHistoryServices>(loop_, clipboard_, *panels_);
    model_->historyServices = historyServices_.get();
    model_->historyStore = std::make_shared<core::HistoryStore>(support / "history.sqlite");
    // The session's methods use this pointer without a check, so it is set before the pill and the
    // settings window receive the session.
    session_.model = model_.get();
    pill_ = std::make_unique<PillWindow>(*model_, session_);
    model_->pill = pill_.get();
    // The close action reads recoveryWindow_ when it is called, not now, while the member is still
    // null.
    recoveryWindow_ = std::make_unique<RecoveryWindow>(
        RecoveryActions{.copyResult = [this](int index) { model_->copyResult(index); },
                        .showResult = [this](platform::foundation::UUID id) {
                            model_->showRecovery(false, false, id, false, std::nullopt);
                        },
                        .undoCopy = [this] { model_->undoRecoveryCopy(); },
                        .hover = [this](bool hovering) { model_->hoverRecovery(hovering); },
                        .close = [this] { recoveryWindow_->close(); }},
        [this] { model_->recoveryWindowDidClose(); });
    model_->recoveryWindow = recoveryWindow_.get();
    // A braced list needs a single element type, so the fields are grouped by the type they hold
    // and the remaining ones are observed one by one.
    for (auto* field : {&model_->recoveryReason, &model_->recoveryClipboardStatus}) {
        // The subscriptions are declared last and so destroyed first, before the panel and the
        // model that the observers use.
        subscriptions_.push_back(field->observe([this](const auto&) { refreshRecovery(); }));
    }
    for (auto* field : {&model_->recoveryCanUndo, &model_->recoveryTransient, &model_->recoveryCountdownPaused}) {
        subscriptions_.push_back(field->observe([this](const auto&) { refreshRecovery(); }));
    }
    subscriptions_.push_back(model_->recoverySelection.observe([this](const auto&) { refreshRecovery(); }));
    subscriptions_.push_back(model_->recoveryFailureTitle.observe([this](const auto&) { refreshRecovery(); }));
    subscriptions_.push_back(model_->recoveryTextHeight.observe([this](const auto&) { refreshRecovery(); }));
    subscriptions_.push_back(model_->recoveryCountdownRemaining.observe([this](const auto&) { refreshRecovery(); }));
    subscriptions_.push_back(model_->results.observe([this](const auto&) { refreshRecovery(); }));
    mainMenu_ = std::make_unique<MainMenu>(*model_, [this] { quit(); });
    settingsWindow_ = std::make_unique<SettingsWindow>(*model_, session_, *mainMenu_);
    statusMenu_ = std::make_unique<StatusMenu>(*model_, [this] { quit(); });
    model_->settingsWindow = settingsWindow_.get();
    // Asked once, at construction; the shell does not follow a tray that appears or goes later.
    model_->trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    logSession();
}

void ApplicationShell::logSession() {
    // Being static, the log can be used in the observers below without a capture and outlives
    // them.
    static const platform::log::OSLog log("com.tarvello.Parlanto", "session");
    using platform::log::OSLogType;
    subscriptions_.push_back(
        model_->state.observe([](const PillState& state) { log.log(OSLogType::info, "state " + rawValue(state)); }));
    subscriptions_.push_back(
        model_->status.observe([](const std::string& status) { log.log(OSLogType::info, "status " + status); }));
    // Clearing the error is a change too, but leaves no line in the log.
    subscriptions_.push_back(model_->errorMessage.observe([](const std::optional<std::string>& message) {
        if (message) log.log(OSLogType::error, "error " + *message);
    }));
    subscriptions_.push_back(model_->recoveryReason.observe([](const std::string& reason) {
        if (!reason.empty()) log.log(OSLogType::info, "outcome " + reason);
    }));
    subscriptions_.push_back(model_->captureReady.observe([this](const bool& ready) {
        if (!ready) return;
        // A start that was not measured is logged as 0 ms; a measured 182.6 is rounded to 183.
        const auto milliseconds = model_->captureStartupMilliseconds.get().value_or(0);
        log.log(OSLogType::info, "capture running " + std::to_string(std::lround(milliseconds)) + " ms after the start");
    }));
}

// Builds a complete snapshot on each call instead of passing on the field that changed, so the
// panel never mixes old and new values. Several fields changed in a row cause a refresh each. With
// no result to show, the content has no result ID and an empty text.
void ApplicationShell::refreshRecovery() {
    const auto& model = *model_;
    const auto shown = model.recoveryResult();
    RecoveryContent content{.failureTitle = model.recoveryFailureTitle.get(),
                            .reason = model.recoveryReason.get(),
                            .resultID = shown ? std::optional(shown->id) : std::nullopt,
                            .resultText = shown ? shown->text : std::string(),
                            .title = model.recoveryTitle(),
                            .details = model.recoveryDetails(),
                            .hasCopy = model.recoveryHasCopy(),
                            .transient = model.recoveryTransient.get(),
                            .canUndo = model.recoveryCanUndo.get(),
                            .countdownRemaining = model.recoveryCountdownRemaining.get(),
                            .countdownPaused = model.recoveryCountdownPaused.get(),
                            .textHeight = static_cast<int>(model.recoveryTextHeight.get())};
    // The panel gets the ID of every result, in the model's order, but the text only of the one
    // shown.
    for (const auto& result : model.results.get()) content.results.push_back(result.id);
    recoveryWindow_->setContent(content);
}

// The body runs before any member is destroyed, so background jobs finish while the model and the
// services they use still exist.
ApplicationShell::~ApplicationShell() { loop_.waitForBackground(); }

void ApplicationShell::launch() {
    statusMenu_->trayIcon().show();
    model_->launch();
}

// There are two ways out: the reply `now` quits at once, and with another reply the application
// keeps running until the callback given to the model is called.
void ApplicationShell::quit() {
    const auto reply = model_->applicationShouldTerminate([] { QCoreApplication::quit(); });
    if (reply == AppModel::TerminateReply::now) QCoreApplication::quit();
}

}  // namespace parlanto::app
