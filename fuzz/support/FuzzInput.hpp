#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// Small helpers shared by the fuzz targets.
namespace fuzzsupport {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input's parts between NUL bytes, at most `count` of them: the last one keeps any further NULs.
inline std::vector<std::string_view> parts(std::string_view input, std::size_t count) {
    std::vector<std::string_view> found;
    while (found.size() + 1 < count) {
        const auto end = input.find('\0');
        if (end == std::string_view::npos) break;
        found.push_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    found.push_back(input);
    found.resize(count);
    return found;
}

// Stops the run with a message: a property of the code under test does not hold.
[[noreturn]] inline void violated(const char* property) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

// A file of this process's own, rewritten with every input, for parsers that read from a path.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name)
        : folder_(std::filesystem::temp_directory_path() / ("sonavox-fuzz-" + std::to_string(::getpid()))),
          path_(folder_ / name) {
        std::filesystem::create_directories(folder_);
    }
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::filesystem::path& write(std::string_view contents) const {
        std::ofstream(path_, std::ios::binary | std::ios::trunc).write(contents.data(), static_cast<std::streamsize>(contents.size()));
        return path_;
    }
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace fuzzsupport
