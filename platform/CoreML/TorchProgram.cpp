#include "platform/CoreML/TorchProgram.hpp"

#include <dlfcn.h>

#include <mutex>

#include "platform/CoreML/MLModelError.hpp"

namespace platform::coreml {
namespace {

using LoadProgram =
    std::shared_ptr<const MLModelProgram> (*)(const std::filesystem::path&, const MLModelDescription&, bool);
using CompileProgram = void (*)(const std::string&, const std::vector<std::pair<std::string, std::filesystem::path>>&,
                                const std::filesystem::path&);

struct TorchRuntime {
    LoadProgram load = nullptr;
    CompileProgram compile = nullptr;
};

// libtorch lives in a module of its own, loaded on first use: programs that never run a model
// never pay for its start-up.
const TorchRuntime& torchRuntime() {
    static const TorchRuntime runtime = [] {
        void* module = dlopen(SONAVOX_TORCH_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            throw MLModelError(MLModelError::Code::generic,
                               std::string("the TorchScript runtime could not be loaded: ") + dlerror());
        }
        return TorchRuntime{reinterpret_cast<LoadProgram>(dlsym(module, "sonavoxLoadTorchProgram")),
                            reinterpret_cast<CompileProgram>(dlsym(module, "sonavoxCompileTorchProgram"))};
    }();
    return runtime;
}

}  // namespace

std::shared_ptr<const MLModelProgram> loadTorchProgram(const std::filesystem::path& program,
                                                       const MLModelDescription& description, bool optimizeGraph) {
    return torchRuntime().load(program, description, optimizeGraph);
}

void compileTorchProgram(const std::string& source,
                         const std::vector<std::pair<std::string, std::filesystem::path>>& submodules,
                         const std::filesystem::path& program) {
    torchRuntime().compile(source, submodules, program);
}

}  // namespace platform::coreml
