/*
 * Hands a file to GIO's trash and then searches the home trash for where it landed, as GIO reports
 * only success or failure. The search compares the path recorded in each info file with the path
 * made absolute before the move, so both steps must use the same `absolute`.
 */
#include "platform/Workspace/Trash.hpp"

#include <gio/gio.h>

#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace platform::workspace::Trash {

namespace {

namespace fs = std::filesystem;

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// "/home/a%20b" becomes "/home/a b". An invalid escape gives an empty string, which equals no
// absolute path.
std::string unescaped(const std::string& text) {
    gchar* plain = g_uri_unescape_string(text.c_str(), nullptr);
    std::string value = plain ? plain : "";
    g_free(plain);
    return value;
}

// The newest item of the home trash that came from `original`, read from the info files.
std::optional<fs::path> homeTrashItem(const fs::path& original) {
    const fs::path trash = fs::path(g_get_user_data_dir()) / "Trash";
    std::optional<fs::path> newest;
    fs::file_time_type newestTime{};
    std::error_code error;
    // Given the error code, a missing info folder makes an empty loop, and so no result, instead
    // of an exception.
    for (const auto& entry : fs::directory_iterator(trash / "info", error)) {
        if (entry.path().extension() != ".trashinfo") continue;
        std::ifstream info(entry.path());
        std::string line;
        bool matches = false;
        while (std::getline(info, line)) {
            if (line.starts_with("Path=")) matches = unescaped(line.substr(5)) == original.string();
        }
        const auto written = entry.last_write_time(error);
        // The same path may have been trashed before, so an older match never replaces a newer
        // one.
        if (!matches || error || (newest && written < newestTime)) continue;
        // `stem` drops only the last extension: "notes.txt.trashinfo" leads to "files/notes.txt".
        newest = trash / "files" / entry.path().stem();
        newestTime = written;
    }
    return newest;
}

}  // namespace

std::optional<fs::path> moveToTrash(const fs::path& path) {
    const fs::path absolute = fs::absolute(path);
    std::unique_ptr<GFile, ObjectRelease> file(g_file_new_for_path(absolute.c_str()));
    GError* error = nullptr;
    if (!g_file_trash(file.get(), nullptr, &error)) {
        // The message and the kind of error are taken first, because `g_clear_error` frees the
        // error they come from.
        const std::string message = error ? error->message : "trash";
        const bool missing = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
        g_clear_error(&error);
        throw fs::filesystem_error(message, absolute,
                                   std::make_error_code(missing ? std::errc::no_such_file_or_directory
                                                                : std::errc::operation_not_permitted));
    }
    return homeTrashItem(absolute);
}

}  // namespace platform::workspace::Trash
