#include "tests/support/SandboxedHome.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// GLib's own setter of the user's folders, which it otherwise reads from the environment once per
// process; exported for its tests, not declared in its public headers.
extern "C" void g_set_user_dirs(const char* firstDirType, ...);
extern "C" const char* g_get_home_dir();
extern "C" const char* g_get_user_data_dir();
extern "C" const char* g_get_user_cache_dir();
extern "C" const char* g_get_user_config_dir();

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
    // GLib (the trash, the desktop's folders) would go on using the first home of the process, of
    // a test long over, whose folders are gone.
#if defined(__SANITIZE_ADDRESS__)
    // GLib keeps the folders it replaces, which a caller may still hold: not a leak.
    for (const char* kept : {g_get_home_dir(), g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_config_dir()}) {
        __lsan_ignore_object(kept);
    }
#endif
    g_set_user_dirs("HOME", home().c_str(), "XDG_DATA_HOME", dataHome().c_str(), "XDG_CACHE_HOME",
                    cacheHome().c_str(), "XDG_CONFIG_HOME", (root_ / "config").c_str(), nullptr);
}

}  // namespace testsupport
