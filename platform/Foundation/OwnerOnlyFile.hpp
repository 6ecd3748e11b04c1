#pragma once

#include <filesystem>
#include <string_view>

// Files readable and writable by their owner only (mode 0600), which never exist with wider
// permissions, not even for a moment. Failures throw `std::filesystem::filesystem_error`.
namespace platform::foundation::OwnerOnlyFile {

// Creates an empty file with mode 0600 when none exists (exclusive creation), then sets mode 0600
// on whatever is at `path`.
void create(const std::filesystem::path& path);

// Writes `bytes` to a fresh 0600 file beside `path`, flushes it to disk, and renames it over `path`
// in one step; a reader sees the old or the new contents, never a part.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the fresh files of `writeAtomically` for `path` that an interrupted write left behind:
// those last written more than a minute ago (a write under way is never that old). Removal is
// best effort.
void removeStaleCopies(const std::filesystem::path& path);

}  // namespace platform::foundation::OwnerOnlyFile
