#pragma once

#include "Parlanto/AppModel/FilePanels.hpp"

namespace parlanto::app {

// A modal alert with `buttons`; the index of the one chosen, or the number of buttons when none was.
// Escape chooses "Abbrechen". The default button is the first, or, with `safeDefault` (an alert before
// something is thrown away or sent away), "Abbrechen".
int runAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
             bool safeDefault);

// The file actions' panels and alerts as Qt dialogs, application-modal.
class QtFilePanels : public FilePanels {
public:
    std::optional<std::filesystem::path> chooseSaveLocation(const std::string& name) override;
    std::optional<std::filesystem::path> chooseFile(const std::string& title) override;
    int alert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override;
};

}  // namespace parlanto::app
