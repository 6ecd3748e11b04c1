#pragma once

#include <filesystem>

#include "Parlanto/AppModel/ModelInstalling.hpp"
#include "ParlantoCore/ModelDownloads/ModelDownloader.hpp"

namespace parlanto::app {

// The core's model downloader, on the shipped manifest, as the model's installer.
class ModelDownloaderService : public ModelInstalling {
public:
    explicit ModelDownloaderService(const std::filesystem::path& root) : downloader_(root) {}

    bool installed(bool includeFormatter) override { return downloader_.installed(includeFormatter); }
    void install(bool includeFormatter, Progress progress, std::stop_token stop) override {
        downloader_.install(includeFormatter, progress, stop);
    }
    void cancel() override { downloader_.cancel(); }

private:
    core::ModelDownloader downloader_;
};

}  // namespace parlanto::app
