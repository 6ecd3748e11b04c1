/*
 * Finds the user's folders from environment variables, with the home folder as fallback, and
 * creates temporary folders. The data and cache lookups share one helper that tries its variable
 * first and asks for the home folder only when that gives no absolute path. Lookups return nothing
 * when both ways fail; the required variant turns that into an exception.
 */
#include "platform/Foundation/FileManager.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform::foundation::FileManager {
namespace {

namespace fs = std::filesystem;

// A relative or empty value is not a valid base directory and is ignored.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<fs::path> belowHome(const char* variable, const fs::path& fallback) {
    if (auto folder = absoluteVariable(variable)) return folder;
    // The fallback must be relative, since joining an absolute path would replace the home folder:
    // /home/u and .cache give /home/u/.cache.
    if (auto home = homeDirectory()) return *home / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> homeDirectory() {
    if (auto home = absoluteVariable("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves found null,
    // so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
        return std::nullopt;
    }
    // The entry's strings live in buffer, so the path is copied out before the buffer goes away.
    fs::path home(found->pw_dir);
    if (!home.is_absolute()) return std::nullopt;
    return home;
}

std::optional<fs::path> applicationSupportDirectory() { return belowHome("XDG_DATA_HOME", ".local/share"); }

std::optional<fs::path> cachesDirectory() { return belowHome("XDG_CACHE_HOME", ".cache"); }

fs::path requiredApplicationSupportDirectory() {
    if (auto folder = applicationSupportDirectory()) return *folder;
    throw fs::filesystem_error("no application support folder: neither $XDG_DATA_HOME nor a home folder is known",
                               std::make_error_code(std::errc::no_such_file_or_directory));
}

fs::path makeTemporaryDirectory(const std::string& prefix) {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // and afterwards holds the name of the created folder.
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        throw fs::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
    }
    return pattern;
}

}  // namespace platform::foundation::FileManager
