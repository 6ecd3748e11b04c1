#pragma once

#include <filesystem>

#include "Parlanto/AppModel/SettingsStoring.hpp"
#include "Parlanto/AppModel/WisprFlow.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"

namespace parlanto::app {

// Wispr Flow's files, read for an import: its configuration and its database, under the home folder.
struct WisprFiles {
    std::filesystem::path config;
    std::filesystem::path database;

    static WisprFiles inHome();
};

// The core's settings store on "settings.json" as the model's settings file.
class SettingsStoreService : public SettingsStoring {
public:
    SettingsStoreService(const std::filesystem::path& url, WisprFiles wispr) : store_(url), wispr_(std::move(wispr)) {}

    core::ExportDocument load() override { return store_.load(); }
    void save(const core::ExportDocument& document) override { store_.save(document); }
    void exportTo(const std::filesystem::path& url) override { store_.exportTo(url); }
    core::ExportDocument importDocument(const std::filesystem::path& url) override { return store_.importDocument(url); }
    core::MigrationResult applyWisprImport() override;
    void undoWisprImport() override { store_.undoWisprImport(); }

private:
    core::SettingsStore store_;
    WisprFiles wispr_;
};

// What Wispr Flow's files would import; switching Wispr Flow off needs its desktop adapters, which
// are not bound yet, so the switch-over reports itself unsupported.
class WisprFlowService : public WisprFlow {
public:
    explicit WisprFlowService(WisprFiles files) : files_(std::move(files)) {}

    core::ImportPreview preview() override;
    core::WisprSwitchOutcome switchFromWispr() override {
        return {core::WisprSwitchStatus::unsupported, "Wispr Flow ist auf diesem Computer nicht installiert."};
    }

private:
    WisprFiles files_;
};

}  // namespace parlanto::app
