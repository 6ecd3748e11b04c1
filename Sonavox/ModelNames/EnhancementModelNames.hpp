#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeVariant.hpp"

// File names of the speech enhancer and the option classifier.
namespace sonavox::ModelNames {

// The LocalVQE echo canceller and enhancer: one bundle per model generation and chunk.
namespace LocalVQE {
// The generation's model stem, "-", the chunk's raw value, ".mlmodelc".
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// The generation's raw value, "-", the chunk's raw value: the hub variant naming one bundle.
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
const std::set<std::string>& allModels();
// The one bundle whose `variantKey` equals the variant exactly; all four otherwise.
std::set<std::string> requiredModels(std::optional<std::string_view> variant);
}  // namespace LocalVQE

// The option classifier.
namespace Formpick {
inline constexpr std::string_view model = "formpick_fp16_options32";
inline constexpr std::string_view modelFile = "formpick_fp16_options32.mlmodelc";

const std::set<std::string>& requiredModels();
}  // namespace Formpick

}  // namespace sonavox::ModelNames
