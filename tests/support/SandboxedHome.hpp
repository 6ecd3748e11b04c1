#pragma once

#include <filesystem>

#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {

// A home of its own for the life of the object: HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_CONFIG_HOME and TMPDIR point to fresh folders, so that code which finds, fills or deletes
// the user's folders touches nothing real, GLib's readers of them too.
class SandboxedHome {
public:
    SandboxedHome();

    std::filesystem::path home() const { return root_ / "home"; }
    // $XDG_DATA_HOME, the application-support folder.
    std::filesystem::path dataHome() const { return root_ / "data"; }
    // $XDG_CACHE_HOME.
    std::filesystem::path cacheHome() const { return root_ / "cache"; }
    std::filesystem::path temporary() const { return root_ / "tmp"; }

private:
    TemporaryDirectory root_;
    ScopedEnvironment environment_;
};

}  // namespace testsupport
