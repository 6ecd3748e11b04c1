#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/CoreML/MLModelProgram.hpp"

namespace platform::coreml {

// The entry points of the TorchScript runtime module.
struct TorchRuntime {
    using Load = std::shared_ptr<const MLModelProgram> (*)(const std::filesystem::path&, const MLModelDescription&,
                                                           const std::string&, bool);
    using Compile = void (*)(const std::string&, const std::vector<std::pair<std::string, std::filesystem::path>>&,
                             const std::filesystem::path&);
    Load load = nullptr;
    Compile compile = nullptr;
};

// The runtime module: the file named by $SONAVOX_TORCH_MODULE, else "sonavox/" and the module's
// file name in the library's folder (where both the build and the installation put it).
std::filesystem::path torchRuntimePath();

// Loads the module and finds its entry points; MLModelError (generic) naming the module when it
// cannot be loaded or lacks one.
TorchRuntime openTorchRuntime(const std::filesystem::path& module);

// The TorchScript side of compiled models; the only place that sees libtorch. Predictions call
// the module's method `method` ("forward", or a function's name in a multi-function model).
// With `optimizeGraph`, the program's graph is optimised during its first predictions.
std::shared_ptr<const MLModelProgram> loadTorchProgram(const std::filesystem::path& program,
                                                       const MLModelDescription& description,
                                                       const std::string& method = "forward", bool optimizeGraph = false);

// Compiles TorchScript source (the methods of one module, `forward` among them) into `program`,
// with each (name, path) of `submodules` loaded and attached as self.name first.
void compileTorchProgram(const std::string& source,
                         const std::vector<std::pair<std::string, std::filesystem::path>>& submodules,
                         const std::filesystem::path& program);

}  // namespace platform::coreml
