#pragma once

#include <filesystem>
#include <memory>

#include "platform/CoreML/MLModel.hpp"

namespace platform::coreml {

// Compiles a model package with `MLModel::compileModel`, loads the result and deletes the
// temporary compiled copy, whether the load succeeded or not. Compile and load errors pass
// unchanged.
std::shared_ptr<MLModel> compileAndLoad(const std::filesystem::path& package,
                                        const MLModelConfiguration& configuration = {});

// Loads a compiled copy that `MLModel::compileModel` made and deletes its temporary folder,
// whether the load succeeded or not: for a caller that first tried to keep the copy elsewhere.
std::shared_ptr<MLModel> loadCompiledCopy(const std::filesystem::path& compiled,
                                          const MLModelConfiguration& configuration = {});

}  // namespace platform::coreml
