#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace sonavox {

// The folder of the library's data files.
class ResourceBundle {
public:
    explicit ResourceBundle(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The library's bundle: the folder named by $SONAVOX_RESOURCES when set, else
    // "sonavox/resources" beside the library (in the build, a link to the source tree's
    // resources/Sonavox). Located on first use and kept for the process.
    static const ResourceBundle& module();

    const std::filesystem::path& folder() const { return folder_; }

    // The file `name`.`extension` (just `name` when the extension is empty), when present.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension) const;

private:
    std::filesystem::path folder_;
};

}  // namespace sonavox
