#pragma once

#include <filesystem>
#include <optional>

#include "Sonavox/Repo.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

// Where the library keeps its models, and how it configures them by default.
namespace sonavox::MLModelConfigurationUtils {

// The given compute units, with low-precision accumulation on the GPU allowed.
platform::coreml::MLModelConfiguration defaultConfiguration(platform::coreml::MLComputeUnits computeUnits);

// The models root, application support + "Sonavox/Models" (the temporary folder instead when
// there is no application-support folder), or the repository's folder below it. Nothing is
// created.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

}  // namespace sonavox::MLModelConfigurationUtils
