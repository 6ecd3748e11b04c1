#pragma once

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/WisprSwitch/WisprSwitchDesktop.hpp"

namespace parlanto::app {

// The Linux desktop as the Wispr Flow switch-over sees it: Wispr Flow ships no Linux application,
// and Linux has no application bundles to read, so it is never found installed or running.
class LinuxSwitchWorkspace : public core::SwitchWorkspace {
public:
    std::vector<std::shared_ptr<core::SwitchRunningApplication>> runningApplications(const std::string&) override {
        return {};
    }
    std::optional<std::filesystem::path> urlForApplication(const std::string&) override { return std::nullopt; }
    std::optional<core::ApplicationBundle> bundle(const std::filesystem::path&) override { return std::nullopt; }
    std::shared_ptr<core::SwitchRunningApplication> openApplication(const std::filesystem::path& url) override {
        throw core::VoiceError::message("Das Programm „" + url.string() + "“ kann unter Linux nicht geöffnet werden.");
    }
};

}  // namespace parlanto::app
