#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

// Files replaced in one step: a reader sees the old or the new contents, never a part, and a crash
// leaves one of the two on disk. Failures throw `std::filesystem::filesystem_error`.
namespace platform::foundation::AtomicFile {

// Writes `bytes` to a fresh file beside `path` (a unique name, created with `permissions` and never
// wider), flushes it to disk, renames it over `path` and flushes the folder. Fresh files that an
// earlier, interrupted write for `path` left behind are removed afterwards.
void write(const std::filesystem::path& path, std::string_view bytes, mode_t permissions);

// Puts the finished file `file` at `path` in one step, after flushing it to disk, and flushes the
// folder. From another file system it is copied into a fresh file beside `path` first. When
// `replacing` is false and something is at `path` already, nothing moves and the answer is false.
bool moveIntoPlace(const std::filesystem::path& file, const std::filesystem::path& path, bool replacing);

// Removes the fresh files of `write` for `path` that an interrupted write left behind: those last
// written more than a minute ago (a write under way is never that old). Removal is best effort.
void removeStaleCopies(const std::filesystem::path& path);

}  // namespace platform::foundation::AtomicFile
