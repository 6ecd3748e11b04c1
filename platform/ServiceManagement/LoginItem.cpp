/*
 * Starts a program at login by means of a desktop entry in the user's autostart folder. The entry
 * file is the whole state: registering writes it, unregistering deletes it, and the status is read
 * from it anew at every call, so changes made by other programs show up.
 */
#include "platform/ServiceManagement/LoginItem.hpp"

#include <glib.h>

#include <memory>
#include <system_error>

#include "platform/Foundation/AtomicFile.hpp"

namespace platform::servicemanagement {

namespace {

struct KeyFileRelease {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileRelease>;

// The program as an Exec argument: quoted, with the characters the desktop entry format reserves
// inside quotes escaped. The key file escapes the backslashes and line breaks once more.
std::string execValue(const std::filesystem::path& executable) {
    std::string quoted = "\"";
    for (const char c : executable.string()) {
        // The path /opt/a$b/5% becomes "/opt/a\$b/5%%": a backslash guards the dollar sign, and
        // the percent sign is doubled because a single one starts a field code such as %f. The key
        // file then stores that backslash as two.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

// GLib returns FALSE for a missing key as well as for a false one; the error tells them apart, so
// an entry without the key does not count as switched off.
bool isFalse(GKeyFile* keys, const char* key) {
    GError* error = nullptr;
    const bool value = g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, key, &error);
    const bool present = error == nullptr;
    g_clear_error(&error);
    return present && !value;
}

bool isTrue(GKeyFile* keys, const char* key) {
    return g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path autostartFolder, std::string name, std::filesystem::path executable,
                     std::string displayName)
    : entry_(std::move(autostartFolder) / (name + ".desktop")),
      executable_(std::move(executable)),
      displayName_(std::move(displayName)) {}

LoginItem LoginItem::mainApplication(const std::string& name, const std::string& displayName) {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return LoginItem(std::filesystem::path(g_get_user_config_dir()) / "autostart", name, executable, displayName);
}

LoginItem::Status LoginItem::status() const {
    KeyFile keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), entry_.c_str(), G_KEY_FILE_NONE, nullptr)) return Status::notRegistered;
    // An entry can be present and still be switched off, by either of these keys.
    if (isTrue(keys.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN) || isFalse(keys.get(), "X-GNOME-Autostart-enabled")) {
        return Status::notRegistered;
    }
    return Status::enabled;
}

void LoginItem::registerItem() {
    std::filesystem::create_directories(entry_.parent_path());
    // Starts from an empty key file, so registering again drops whatever the old entry held, a
    // Hidden key included.
    KeyFile keys(g_key_file_new());
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, displayName_.c_str());
    g_key_file_set_string(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, execValue(executable_).c_str());
    g_key_file_set_boolean(keys.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(keys.get(), group, "X-GNOME-Autostart-enabled", TRUE);
    gsize length = 0;
    gchar* data = g_key_file_to_data(keys.get(), &length, nullptr);
    // Copied so that GLib's buffer can be freed before the write, which may fail.
    const std::string text(data, length);
    g_free(data);
    foundation::AtomicFile::write(entry_, text, 0644);
}

void LoginItem::unregisterItem() {
    // Removing an entry that does not exist is no error; other failures throw.
    std::filesystem::remove(entry_);
}

}  // namespace platform::servicemanagement
