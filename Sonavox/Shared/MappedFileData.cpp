/*
 * Maps a regular file read-only and ties the mapping to a shared object that unmaps it when the
 * last owner lets go. map() checks the path, opens it, takes the size from the descriptor and
 * closes it again, since a mapping outlives its descriptor. Failures leave through throwErrno, so
 * errno must still hold the cause when it is called.
 */
#include "Sonavox/Shared/MappedFileData.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sonavox {
namespace {

[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

}  // namespace

std::shared_ptr<const MappedFileData> MappedFileData::map(const std::filesystem::path& path, bool populate) {
    // Only a regular file is opened: opening a named pipe waits for a writer, a device may never end.
    struct stat entry {};
    if (::stat(path.c_str(), &entry) != 0) throwErrno("Cannot open", path);
    if (!S_ISREG(entry.st_mode)) {
        // stat succeeded, so errno is set by hand for throwErrno to report.
        errno = S_ISDIR(entry.st_mode) ? EISDIR : EINVAL;
        throwErrno("Not a regular file:", path);
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throwErrno("Cannot open", path);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // close() may overwrite errno, so the cause is kept across it.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        throwErrno("Cannot inspect", path);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* address = nullptr;
    // mmap rejects a length of 0, so an empty file keeps a null address and the destructor skips
    // munmap.
    if (size > 0) {
        address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), descriptor, 0);
        if (address == MAP_FAILED) {
            const int error = errno;
            ::close(descriptor);
            errno = error;
            throwErrno("Cannot map", path);
        }
    }
    ::close(descriptor);
    return std::shared_ptr<const MappedFileData>(new MappedFileData(static_cast<const std::byte*>(address), size));
}

MappedFileData::~MappedFileData() {
    if (size_ > 0) ::munmap(const_cast<std::byte*>(address_), size_);
}

}  // namespace sonavox
