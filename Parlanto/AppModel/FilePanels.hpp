#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlanto::app {

// The modal panels and alerts of the settings window's file actions.
class FilePanels {
public:
    virtual ~FilePanels() = default;

    // A file to write, proposing `name`; none when the user cancels.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(const std::string& name) = 0;
    // One existing file; none when the user cancels. `title` may be empty.
    virtual std::optional<std::filesystem::path> chooseFile(const std::string& title) = 0;
    // An alert with a message, an explanation and buttons; the index of the button chosen.
    virtual int alert(const std::string& message, const std::string& informative,
                      const std::vector<std::string>& buttons) = 0;
};

}  // namespace parlanto::app
