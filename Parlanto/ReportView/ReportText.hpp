#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace parlanto::app {

// The folder of the application's own data files: "resources" beside the executable when it is
// installed that way, else the source tree's.
std::filesystem::path applicationResources();

// The diagnostic report: a few facts about this process, then "verification-report.md" of
// `resources` as it stands; only a fallback sentence when the file is missing or not UTF-8.
// `captureStartupMilliseconds` is the last recording's time to running capture, if any.
std::string reportText(bool microphoneGranted, bool accessibilityGranted,
                       std::optional<double> captureStartupMilliseconds,
                       const std::optional<std::filesystem::path>& resources);

}  // namespace parlanto::app
