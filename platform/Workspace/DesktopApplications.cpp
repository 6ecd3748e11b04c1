/*
 * Turns GIO's desktop entries into `DesktopApplication` values. Lookups that search go through
 * `all()`, which asks GIO for the list afresh at each call and owns its entries, while
 * `application` asks for a single id. Whatever a lookup picks passes through `described`, so id,
 * name and terminal flag are derived in one place. The results hold strings of their own, so no
 * entry has to outlive the call that read it.
 */
#include "platform/Workspace/DesktopApplications.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform::workspace::DesktopApplications {

namespace {

constexpr std::string_view suffix = ".desktop";

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GAppInfo, ObjectRelease>;

struct KeyFileRelease {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};

// Takes over a string that GLib allocated: copies it, frees it and makes null an empty string, so
// callers test only for emptiness.
std::string text(gchar* owned) {
    std::string value = owned ? owned : "";
    g_free(owned);
    return value;
}

std::string lowercase(std::string value) {
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value;
}

// "org.gnome.TextEditor.desktop" shrinks from 28 characters to 20; an id without the suffix passes
// unchanged.
std::string withoutSuffix(std::string id) {
    if (id.ends_with(suffix)) id.resize(id.size() - suffix.size());
    return id;
}

// The entry's Name in German where it has one; GIO gives it in the process's language only.
std::string germanName(GAppInfo* info) {
    const char* file = G_IS_DESKTOP_APP_INFO(info) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info)) : nullptr;
    if (file) {
        std::unique_ptr<GKeyFile, KeyFileRelease> keys(g_key_file_new());
        // Without KEEP_TRANSLATIONS the key file would keep only translations for the process's
        // own languages, and the German name could be missing.
        if (g_key_file_load_from_file(keys.get(), file, G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
            auto name = text(g_key_file_get_locale_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP,
                                                          G_KEY_FILE_DESKTOP_KEY_NAME, "de", nullptr));
            if (!name.empty()) return name;
        }
    }
    const char* name = g_app_info_get_name(info);
    return name ? name : "";
}

bool isTerminalEmulator(GAppInfo* info) {
    if (!G_IS_DESKTOP_APP_INFO(info)) return false;
    const char* categories = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(info));
    if (!categories) return false;
    // The added semicolons put each category between two of them, the first and last too:
    // "System;TerminalEmulator" becomes ";System;TerminalEmulator;" and matches, while a longer
    // word that merely contains TerminalEmulator does not.
    const std::string list = std::string(";") + categories + ";";
    return list.find(";TerminalEmulator;") != std::string::npos;
}

DesktopApplication described(GAppInfo* info) {
    const char* id = g_app_info_get_id(info);
    return {withoutSuffix(id ? id : ""), germanName(info), isTerminalEmulator(info)};
}

std::vector<AppInfo> all() {
    std::vector<AppInfo> infos;
    GList* list = g_app_info_get_all();
    // Each `AppInfo` takes over the reference the list held, so afterwards only the list's nodes
    // are left to free.
    for (GList* item = list; item; item = item->next) infos.emplace_back(static_cast<GAppInfo*>(item->data));
    g_list_free(list);
    return infos;
}

}  // namespace

std::map<std::string, std::string> installed() {
    std::map<std::string, std::string> applications;
    for (const auto& info : all()) {
        if (!g_app_info_should_show(info.get())) continue;
        auto application = described(info.get());
        if (!application.id.empty()) applications[application.id] = application.name;
    }
    return applications;
}

std::optional<DesktopApplication> application(const std::string& id) {
    if (id.empty()) return std::nullopt;
    // Cutting and then adding the suffix makes both forms of an id the same. GIO returns null
    // where it finds no usable entry, and the cast lets null through.
    AppInfo info(G_APP_INFO(g_desktop_app_info_new((withoutSuffix(id) + std::string(suffix)).c_str())));
    if (!info) return std::nullopt;
    return described(info.get());
}

std::optional<DesktopApplication> forWindowClass(const std::string& instance, const std::string& windowClass) {
    const auto infos = all();
    // The class is tried against the whole list before the instance is.
    for (const auto& name : {lowercase(windowClass), lowercase(instance)}) {
        if (name.empty()) continue;
        for (const auto& info : infos) {
            const char* id = g_app_info_get_id(info.get());
            if (id && lowercase(withoutSuffix(id)) == name) return described(info.get());
        }
    }
    // Reached only when no id matched. StartupWMClass is compared as written, case included.
    for (const auto& info : infos) {
        if (!G_IS_DESKTOP_APP_INFO(info.get())) continue;
        const char* startupClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info.get()));
        if (startupClass && *startupClass && (startupClass == windowClass || startupClass == instance)) {
            return described(info.get());
        }
    }
    return std::nullopt;
}

std::optional<DesktopApplication> terminalEmulatorRunning(const std::filesystem::path& executable) {
    std::error_code error;
    for (const auto& info : all()) {
        if (!isTerminalEmulator(info.get())) continue;
        const char* program = g_app_info_get_executable(info.get());
        const auto found = program ? text(g_find_program_in_path(program)) : std::string();
        // With an error code, a file that cannot be examined counts as no match and the search
        // goes on instead of throwing.
        if (!found.empty() && std::filesystem::equivalent(found, executable, error)) return described(info.get());
    }
    return std::nullopt;
}

}  // namespace platform::workspace::DesktopApplications
