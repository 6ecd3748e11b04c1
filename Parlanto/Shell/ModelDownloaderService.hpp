#pragma once

#include <filesystem>

#include "Parlanto/AppModel/ModelInstalling.hpp"
#include "ParlantoCore/ModelDownloads/ModelDownloader.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"

namespace parlanto::app {

// The core's model downloader, on the shipped manifest, as the model's installer; the speech
// model set is looked for in its folder.
class ModelDownloaderService : public ModelInstalling {
public:
    ModelDownloaderService(const std::filesystem::path& root, std::filesystem::path speechFolder)
        : downloader_(root), speechFolder_(std::move(speechFolder)) {}

    bool installed(bool includeFormatter) override { return downloader_.installed(includeFormatter); }
    void install(bool includeFormatter, Progress progress, std::stop_token stop) override {
        downloader_.install(includeFormatter, progress, stop);
    }
    void cancel() override { downloader_.cancel(); }
    std::filesystem::path speechFolder() const override { return speechFolder_; }
    std::vector<std::string> missingSpeechFiles() override {
        return core::SpeechRuntime::missingModelFiles(speechFolder_);
    }

private:
    core::ModelDownloader downloader_;
    const std::filesystem::path speechFolder_;
};

}  // namespace parlanto::app
