#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Parlanto/AppModel/AppServices.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/Parlanto/AppModel/FakeDesktop.hpp"
#include "tests/Parlanto/AppModel/ManualMainLoop.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {

struct FakeStore : SettingsStoring {
    core::ExportDocument stored;
    std::optional<std::string> loadError;
    std::optional<std::string> saveError;
    std::vector<core::ExportDocument> saves;
    std::vector<std::filesystem::path> exports;
    core::ExportDocument importable;
    std::optional<std::string> importError;

    core::ExportDocument load() override {
        if (loadError) throw core::VoiceError::message(*loadError);
        return stored;
    }
    void save(const core::ExportDocument& document) override {
        if (saveError) throw core::VoiceError::message(*saveError);
        saves.push_back(document);
        stored = document;
    }
    void exportTo(const std::filesystem::path& url) override { exports.push_back(url); }
    core::ExportDocument importDocument(const std::filesystem::path&) override {
        if (importError) throw core::VoiceError::message(*importError);
        return importable;
    }
};

struct FakeDownloader : ModelInstalling {
    bool isInstalled = false;
    bool checkFails = false;
    int installs = 0;
    int cancels = 0;
    // Reported before the install ends.
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> progressSteps;
    std::optional<std::string> installError;

    bool installed(bool includeFormatter) override {
        if (!includeFormatter) throw std::logic_error("the application always counts the formatter");
        if (checkFails) throw std::runtime_error("manifest unreadable");
        return isInstalled;
    }
    void install(bool, Progress progress, std::stop_token stop) override {
        ++installs;
        for (const auto& [done, total, group] : progressSteps) progress(done, total, group);
        platform::concurrency::checkCancellation(stop);
        if (installError) throw core::VoiceError::message(*installError);
        isInstalled = true;
    }
    void cancel() override { ++cancels; }
};

struct FakeSpeech : core::SpeechTranscribing {
    int prepares = 0;
    std::optional<std::string> prepareError;

    void prepare(std::stop_token) override {
        ++prepares;
        if (prepareError) throw core::VoiceError::message(*prepareError);
    }
    core::TranscriptSegment transcribe(std::span<const float>, const platform::foundation::UUID&, int, double,
                                       std::stop_token) override {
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
        return text;
    }
    void shutdown() override { ++shutdowns; }
};

struct FakeSystem : SystemAccess {
    MicrophoneAuthorization microphone = MicrophoneAuthorization::authorized;
    bool trusted = true;
    int wisprInstances = 0;
    std::optional<std::filesystem::path> wisprLocation;
    std::vector<SettingsPane> panesOpened;
    std::vector<bool> trustQuestions;
    std::function<void(bool)> microphoneAnswer;
    std::function<void(SystemEvent)> observer;

    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override { microphoneAnswer = std::move(answer); }
    bool accessibilityTrusted(bool prompt) override { return trustQuestions.push_back(prompt), trusted; }
    int runningApplications(const std::string& identifier) override {
        return identifier == "com.electron.wispr-flow" ? wisprInstances : 0;
    }
    std::optional<std::filesystem::path> installedApplication(const std::string& identifier) override {
        return identifier == "com.electron.wispr-flow" ? wisprLocation : std::nullopt;
    }
    void openSettingsPane(SettingsPane pane) override { panesOpened.push_back(pane); }
    void observe(std::function<void(SystemEvent)> handler) override { observer = std::move(handler); }
};

struct FakePanels : FilePanels {
    std::optional<std::filesystem::path> saveLocation;
    std::optional<std::filesystem::path> file;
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

// Every service of the model, faked; the support folder and the autostart folder are temporary.
struct FakeServices {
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

    AppServices services() {
        return AppServices{.loop = loop,
                           .hotkey = hotkey,
                           .store = store,
                           .downloader = downloader,
                           .speech = speech,
                           .formatter = formatter,
                           .system = system,
                           .loginItem = loginItem,
                           .panels = panels,
                           .support = folder / "support"};
    }
};

}  // namespace parlanto::app
