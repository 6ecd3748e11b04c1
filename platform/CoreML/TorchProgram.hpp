#pragma once

#include <filesystem>
#include <memory>

#include "platform/CoreML/MLModelProgram.hpp"

namespace platform::coreml {

// The TorchScript side of compiled models; the only place that sees libtorch.
// With `optimizeGraph`, the program's graph is optimised during its first predictions.
std::shared_ptr<const MLModelProgram> loadTorchProgram(const std::filesystem::path& program,
                                                       const MLModelDescription& description, bool optimizeGraph = false);

// Compiles TorchScript source (the methods of one module, `forward` among them) into `program`,
// with each (name, path) of `submodules` loaded and attached as self.name first.
void compileTorchProgram(const std::string& source,
                         const std::vector<std::pair<std::string, std::filesystem::path>>& submodules,
                         const std::filesystem::path& program);

}  // namespace platform::coreml
