/*
 * Reads a regular file into a string and turns failures into CocoaError. The text variant reads
 * through the data variant first and then checks the encoding of the whole content, so read errors
 * come before encoding errors. System error numbers are translated in one helper that does not
 * return.
 */
#include "platform/Foundation/FileData.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace platform::foundation {
namespace {

// Takes the error number as a value because callers close the descriptor first, and close may
// change errno. ENOTDIR, where a parent in the path is not a folder, counts as a missing file;
// codes not listed, such as EISDIR, end as fileReadUnknown.
[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    const std::string name = "„" + path.filename().string() + "“";
    if (error == ENOENT || error == ENOTDIR) {
        throw CocoaError(CocoaError::Code::fileReadNoSuchFile, path,
                         "Die Datei " + name + " konnte nicht geöffnet werden, da sie nicht existiert.");
    }
    if (error == EACCES || error == EPERM) {
        throw CocoaError(CocoaError::Code::fileReadNoPermission, path,
                         "Die Datei " + name + " konnte nicht geöffnet werden, da du nicht die Zugriffsrechte hast, um sie anzuzeigen.");
    }
    throw CocoaError(CocoaError::Code::fileReadUnknown, path, "Die Datei " + name + " konnte nicht geöffnet werden.");
}

}  // namespace

std::string readData(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread during
    // the read.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) fail(errno, path);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        // A folder can be opened read-only, so it is detected here and reported as EISDIR; fstat
        // itself has succeeded then and sets no errno.
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(descriptor);
        fail(error, path);
    }
    std::string data;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        // A signal interrupted the read before data arrived; the same read is tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const int error = errno;
            ::close(descriptor);
            fail(error, path);
        }
        // Zero marks the end of the file. The loop relies on this and not on the size from fstat,
        // so a file that grows meanwhile is read to its current end.
        if (count == 0) break;
        data.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return data;
}

}  // namespace platform::foundation

namespace platform::foundation {

std::string readUTF8Text(const std::filesystem::path& path) {
    auto text = readData(path);
    if (!isValidUTF8(text)) {
        throw CocoaError(CocoaError::Code::fileReadInapplicableStringEncoding, path,
                         "The file \u201C" + path.filename().string() +
                             "\u201D couldn\u2019t be opened using text encoding Unicode (UTF-8).");
    }
    return text;
}

}  // namespace platform::foundation
