#include "tests/support/SandboxedHome.hpp"

namespace testsupport {

SandboxedHome::SandboxedHome() {
    for (const auto& folder : {home(), dataHome(), cacheHome(), temporary(), root_ / "config"}) {
        std::filesystem::create_directories(folder);
    }
    environment_.set("HOME", home().string())
        .set("XDG_DATA_HOME", dataHome().string())
        .set("XDG_CACHE_HOME", cacheHome().string())
        .set("XDG_CONFIG_HOME", (root_ / "config").string())
        .set("TMPDIR", temporary().string());
}

}  // namespace testsupport
