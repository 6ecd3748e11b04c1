#pragma once

#include <filesystem>
#include <string>

namespace platform::servicemanagement {

// Starting an application when the user logs in, as an XDG autostart entry: a desktop file in
// `$XDG_CONFIG_HOME/autostart` (default ~/.config/autostart). An entry that is hidden or switched
// off there counts as not registered. Desktops start such entries without asking the user.
class LoginItem {
public:
    enum class Status { notRegistered, enabled };

    // `name` is the entry's file name without ".desktop"; `executable` the program it starts.
    LoginItem(std::filesystem::path autostartFolder, std::string name, std::filesystem::path executable,
              std::string displayName);
    // The entry of the running program in the user's autostart folder.
    static LoginItem mainApplication(const std::string& name, const std::string& displayName);

    Status status() const;
    // Writes the entry (creating the folder); throws `std::filesystem::filesystem_error`.
    void registerItem();
    // Removes the entry; no entry is no error. Throws `std::filesystem::filesystem_error`.
    void unregisterItem();

    const std::filesystem::path& entry() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
    std::string displayName_;
};

}  // namespace platform::servicemanagement
