/*
 * Shared helpers for the name lists: one turns string views into an owning set, the other rejects
 * paths that leave the repository folder.
 */
#include "Sonavox/ModelNames/ModelNameSupport.hpp"

#include "Sonavox/ModelNames/InvalidModelVariantError.hpp"

namespace sonavox::ModelNames {

// The base class is initialised first, so the message copies `variant` before the member moves
// from it.
InvalidModelVariantError::InvalidModelVariantError(std::string variant, const std::string& path)
    : std::runtime_error("Invalid model variant \"" + variant + "\": \"" + path +
                         "\" does not name a file inside the repository folder"),
      variant_(std::move(variant)) {}

std::set<std::string> nameSet(std::initializer_list<std::string_view> names) {
    std::set<std::string> result;
    for (const std::string_view name : names) result.emplace(name);
    return result;
}

std::string checkedRelativePath(std::string_view variant, std::string path) {
    bool namesFile = false;
    bool escapes = path.starts_with('/');
    std::string_view rest = path;
    while (!escapes) {
        const auto slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        // Only a whole ".." component counts: "a/../b" is rejected even though it would resolve
        // inside the folder, while "a..b" passes.
        if (component == "..") escapes = true;
        if (!component.empty() && component != ".") namesFile = true;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // An empty path, "." and "./" have no real component, so `namesFile` stays false and they
    // throw too.
    if (escapes || !namesFile) throw InvalidModelVariantError(std::string(variant), path);
    return path;
}

}  // namespace sonavox::ModelNames
