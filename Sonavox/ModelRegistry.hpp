#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Network/URL.hpp"
#include "platform/Network/URLSessionConfiguration.hpp"

// Where the model hub lives, and how repository paths and revisions are redirected.
// The host sets the base URL and the override maps before downloads start.
namespace sonavox::ModelRegistry {

class Error : public std::runtime_error {
public:
    enum class Case { invalidURL };

    static Error invalidURL(std::string text);

    Case errorCase() const { return Case::invalidURL; }
    // The assembled text that does not parse as a URL.
    const std::string& text() const { return text_; }

private:
    explicit Error(std::string text);
    std::string text_;
};

// The custom base URL once one was set; else $REGISTRY_URL, else $MODEL_REGISTRY_URL (each
// counting when defined, even empty), else the public hub.
std::string baseURL();
void setBaseURL(std::string url);

// Repository path, or a leading part of one, to the repository path that replaces it.
std::map<std::string, std::string> repoOverrides();
void setRepoOverrides(std::map<std::string, std::string> overrides);
// Repository path, or a leading part of one, to the revision to use.
std::map<std::string, std::string> revisionOverrides();
void setRevisionOverrides(std::map<std::string, std::string> overrides);

std::string mapRepoPath(const std::string& repoPath);
std::string mapRevision(const std::string& repoPath, const std::string& defaultRevision);

// URLs of the hub; each throws `Error::invalidURL` when the assembled text does not parse.
platform::network::URL resolveModel(const std::string& repoPath, const std::string& filePath,
                                    const std::string& revision);
platform::network::URL apiModels(const std::string& repoPath, const std::string& path);
platform::network::URL apiDatasets(const std::string& datasetPath, const std::string& path);
platform::network::URL resolveDataset(const std::string& datasetPath, const std::string& filePath,
                                      const std::string& revision);
std::string resolveDatasetBase(const std::string& datasetPath, const std::string& revision);

// The proxies named by $https_proxy and $http_proxy (lower-case names only, each with a
// host and an explicit port, and the user name and password it carries), or nothing when
// neither gives one.
std::optional<platform::network::ProxySettings> configureProxySettings();

}  // namespace sonavox::ModelRegistry
