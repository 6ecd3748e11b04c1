/*
 * Builds the URLs for models and datasets on a configurable registry and reads proxy settings from
 * the environment. The base address and two override maps sit in one process-wide state behind a
 * mutex; getters hand out copies, so matching and URL building run without the lock. Model paths
 * pass through mapRepoPath before they are joined to the base, while dataset paths are used as
 * given. Joined text is then parsed, and text that does not parse is thrown as Error.
 */
#include "Sonavox/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox::ModelRegistry {
namespace {

using platform::network::Proxy;
using platform::network::URL;

const std::string publicHub = "https://huggingface.co";

// The mutex guards all three fields. It is not recursive, so code that holds it must not call the
// getters or setters below.
struct State {
    std::mutex mutex;
    std::optional<std::string> customBaseURL;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

// Created on first use, which also makes it available to callers that run during static
// initialisation.
State& state() {
    static State shared;
    return shared;
}

const AppLogger& logger() {
    static const AppLogger shared("ModelRegistry");
    return shared;
}

// Holds copies, because the maps searched are temporaries that are gone once the caller's
// statement ends.
struct Match {
    std::string key;
    std::string value;
};

std::optional<Match> longestMatch(const std::map<std::string, std::string>& overrides, const std::string& input) {
    std::vector<const std::pair<const std::string, std::string>*> entries;
    for (const auto& entry : overrides) entries.push_back(&entry);
    // Longest key first, so the most specific override wins: with keys "org" and "org/model", the
    // input "org/model/sub" matches "org/model".
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : entries) {
        const auto& key = entry->first;
        // A key must equal the input or end at a slash in it: "org/model" matches "org/model/sub"
        // but not "org/model-v2". The size test comes first and keeps the index in range.
        if (input == key || (input.size() > key.size() && input.compare(0, key.size(), key) == 0 &&
                             input[key.size()] == '/')) {
            return Match{key, entry->second};
        }
    }
    return std::nullopt;
}

URL parsed(const std::string& text) {
    auto url = URL::parse(text);
    if (!url) throw Error::invalidURL(text);
    return *url;
}

// A proxy URL for the log, without anything up to its last "@": the user information
// ("user:password@") it may carry, even where the URL does not parse.
std::string withoutUserInformation(const std::string& value) {
    const auto schemeEnd = value.find("://");
    const auto authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    // The last "@" is used so that a password containing "@" is removed whole. Without a scheme
    // the authority starts at 0, and "u:p@host:80" becomes "host:80".
    const auto at = value.rfind('@');
    if (at == std::string::npos || at < authorityStart) return value;
    return value.substr(0, authorityStart) + value.substr(at + 1);
}

std::optional<Proxy> parseProxyURL(const std::string& value, const std::string& type) {
    const auto url = URL::parse(value);
    // Host and port are both required; otherwise the setting is logged and dropped rather than
    // thrown, and the caller sees it as absent.
    if (!url || url->host().empty() || !url->port()) {
        logger().warning("Invalid " + type + " proxy URL: " + withoutUserInformation(value));
        return std::nullopt;
    }
    logger().info("Configured " + type + " proxy: " + url->host() + ":" + std::to_string(*url->port()));
    // Gives "user:password", only "user" when there is no password, or an empty string when there
    // is neither. The log line above carries just host and port.
    auto credentials = url->user().value_or("");
    if (url->password()) credentials += ":" + *url->password();
    return Proxy{url->host(), *url->port(), credentials};
}

}  // namespace

// The base class is initialised before text_, so the message is built while text is still intact;
// only then is it moved.
Error::Error(std::string text) : std::runtime_error("Invalid URL construction: " + text), text_(std::move(text)) {}

Error Error::invalidURL(std::string text) { return Error(std::move(text)); }

// The order is the address set in code, then REGISTRY_URL, then MODEL_REGISTRY_URL, then the
// public hub. The environment is read on each call that has no address set in code.
std::string baseURL() {
    {
        std::lock_guard lock(state().mutex);
        if (state().customBaseURL) return *state().customBaseURL;
    }
    if (const char* value = std::getenv("REGISTRY_URL")) return value;
    if (const char* value = std::getenv("MODEL_REGISTRY_URL")) return value;
    return publicHub;
}

void setBaseURL(std::string url) {
    std::lock_guard lock(state().mutex);
    state().customBaseURL = std::move(url);
}

std::map<std::string, std::string> repoOverrides() {
    std::lock_guard lock(state().mutex);
    return state().repoOverrides;
}

// Replaces the whole map; to add one entry, take a copy from the getter, extend it and set it
// again.
void setRepoOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().mutex);
    state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> revisionOverrides() {
    std::lock_guard lock(state().mutex);
    return state().revisionOverrides;
}

void setRevisionOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().mutex);
    state().revisionOverrides = std::move(overrides);
}

std::string mapRepoPath(const std::string& repoPath) {
    const auto match = longestMatch(repoOverrides(), repoPath);
    if (!match) return repoPath;
    // Swaps only the matched prefix and keeps the rest: with "org/a" mapped to "mirror/a",
    // "org/a/sub" becomes "mirror/a/sub". The result is not matched again, so overrides do not
    // chain.
    return match->value + repoPath.substr(match->key.size());
}

// Keys are compared with the path as passed in, before any mapping by mapRepoPath. The override
// replaces the default revision entirely.
std::string mapRevision(const std::string& repoPath, const std::string& defaultRevision) {
    const auto match = longestMatch(revisionOverrides(), repoPath);
    return match ? match->value : defaultRevision;
}

// The revision is inserted as given; revision overrides take effect only where mapRevision is
// called.
URL resolveModel(const std::string& repoPath, const std::string& filePath, const std::string& revision) {
    return parsed(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/" + revision + "/" + filePath);
}

URL apiModels(const std::string& repoPath, const std::string& path) {
    return parsed(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + path);
}

URL apiDatasets(const std::string& datasetPath, const std::string& path) {
    return parsed(baseURL() + "/api/datasets/" + datasetPath + "/" + path);
}

URL resolveDataset(const std::string& datasetPath, const std::string& filePath, const std::string& revision) {
    return parsed(resolveDatasetBase(datasetPath, revision) + "/" + filePath);
}

// Returns plain text without a trailing slash; resolveDataset adds the slash and the file path
// before parsing.
std::string resolveDatasetBase(const std::string& datasetPath, const std::string& revision) {
    return baseURL() + "/datasets/" + datasetPath + "/resolve/" + revision;
}

// The two variables are handled independently, so one bad value does not discard the other. None
// means that neither gave a usable proxy.
std::optional<platform::network::ProxySettings> configureProxySettings() {
    platform::network::ProxySettings settings;
    if (const char* value = std::getenv("https_proxy")) settings.https = parseProxyURL(value, "HTTPS");
    if (const char* value = std::getenv("http_proxy")) settings.http = parseProxyURL(value, "HTTP");
    if (!settings.https && !settings.http) return std::nullopt;
    return settings;
}

}  // namespace sonavox::ModelRegistry
