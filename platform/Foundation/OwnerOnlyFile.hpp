#pragma once

#include <filesystem>

// Files readable and writable by their owner only (mode 0600), which never exist with wider
// permissions, not even for a moment. Failures throw `std::filesystem::filesystem_error`. Such a
// file is replaced with `AtomicFile::write(path, bytes, 0600)`.
namespace platform::foundation::OwnerOnlyFile {

// Creates an empty file with mode 0600 when none exists (exclusive creation), then sets mode 0600
// on whatever is at `path`.
void create(const std::filesystem::path& path);

// Creates the folder with its missing parents, each with mode 0700, and narrows the folder to 0700
// when it exists open to others.
void createFolder(const std::filesystem::path& folder);

// Whether something is at `path` (a link not followed) that belongs to another user than this
// process's, who could then have put anything there.
bool belongsToAnotherUser(const std::filesystem::path& path);

// Refuses what belongs to another user (`belongsToAnotherUser`) with a permission error.
void refuseAnotherUsers(const std::filesystem::path& path);

}  // namespace platform::foundation::OwnerOnlyFile
