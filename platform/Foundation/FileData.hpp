#pragma once

#include <filesystem>
#include <string>

namespace platform::foundation {

// The whole content of a file. A file that is missing, not readable or not a regular file throws
// `CocoaError` (fileReadNoSuchFile, fileReadNoPermission, fileReadUnknown) whose description is the
// German sentence the user sees, naming the file.
std::string readData(const std::filesystem::path& path);

// The content of a file as UTF-8 text: read errors as `readData`; content that is not UTF-8 throws
// `CocoaError` fileReadInapplicableStringEncoding.
std::string readUTF8Text(const std::filesystem::path& path);

}  // namespace platform::foundation
