#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>

namespace sonavox {

// The whole content of a file, mapped read-only into memory (an empty file maps to no bytes).
class MappedFileData {
public:
    // Throws std::system_error when the path is no regular file (a folder, a named pipe, a device:
    // none is opened) or the file cannot be opened, inspected or mapped. With
    // `populate`, every page is mapped at once (for files read from end to end: far cheaper than
    // one fault per page).
    static std::shared_ptr<const MappedFileData> map(const std::filesystem::path& path, bool populate = false);
    ~MappedFileData();
    MappedFileData(const MappedFileData&) = delete;
    MappedFileData& operator=(const MappedFileData&) = delete;

    std::span<const std::byte> bytes() const { return {address_, size_}; }

private:
    MappedFileData(const std::byte* address, std::size_t size) : address_(address), size_(size) {}

    const std::byte* address_;
    std::size_t size_;
};

}  // namespace sonavox
