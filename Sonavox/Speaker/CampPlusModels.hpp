#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// The CAM++ speaker-embedding pair: the preprocessor ("CamPlusPreprocessor", CPU only) that turns a
// waveform into features, and the network ("CamPlusPlus", CPU and GPU) that turns them into an
// embedding. Copies share the models.
struct CampPlusModels {
    std::shared_ptr<const platform::coreml::MLModel> preprocessor;
    std::shared_ptr<const platform::coreml::MLModel> model;

    // The models' folder below the models root ("campplus"): returned at once when both compiled
    // models are there complete; otherwise (or with `force`, after deleting the folder) fetched
    // through the hub. Hub errors pass unchanged.
    static std::filesystem::path download(bool force = false, const DownloadProgressHandler& progressHandler = {},
                                          std::stop_token stop = {});
    // Each model compiled (".mlmodelc") or, failing that, as a package (".mlpackage") compiled into a
    // temporary copy that is deleted once loaded. Throws ASRError::processingFailed("CAM++ model not
    // found: NAME") when neither exists; compile and load errors pass unchanged.
    static CampPlusModels load(const std::filesystem::path& folder);
    static CampPlusModels downloadAndLoad(const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Both compiled models exist in `folder`, complete.
    static bool modelsExist(const std::filesystem::path& folder);
};

}  // namespace sonavox
