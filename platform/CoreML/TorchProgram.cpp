/*
 * Finds and opens the separate library that contains libtorch, and forwards loading and compiling
 * to it through two function pointers. The first call to either forwarding function opens the
 * library; later calls reuse the same pointers.
 */
#include "platform/CoreML/TorchProgram.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/CoreML/MLModelError.hpp"
#include "platform/Foundation/LibraryFolder.hpp"

namespace platform::coreml {

std::filesystem::path torchRuntimePath() {
    // A variable that is set but empty counts as unset.
    if (const char* configured = std::getenv("SONAVOX_TORCH_MODULE"); configured && *configured) return configured;
    return foundation::libraryFolder() / "sonavox" / SONAVOX_TORCH_MODULE_NAME;
}

TorchRuntime openTorchRuntime(const std::filesystem::path& module) {
    // `RTLD_NOW` resolves undefined functions here, so an incomplete library fails now and not in
    // the middle of a prediction. `RTLD_LOCAL` keeps its symbols from being used to resolve those
    // of libraries loaded later.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        throw MLModelError(MLModelError::Code::generic,
                           "the TorchScript runtime " + module.string() + " could not be loaded: " + dlerror());
    }
    // Closes the library only on failure. After success it stays open, because the function
    // pointers and the code of the programs they return live inside it.
    const auto symbol = [&](const char* name) {
        void* address = dlsym(handle, name);
        if (!address) {
            dlclose(handle);
            throw MLModelError(MLModelError::Code::generic,
                               "the TorchScript runtime " + module.string() + " lacks " + name);
        }
        return address;
    };
    TorchRuntime runtime;
    // The names and signatures must match the extern "C" definitions exactly; the casts cannot
    // check them.
    runtime.load = reinterpret_cast<TorchRuntime::Load>(symbol("sonavoxLoadTorchProgram"));
    runtime.compile = reinterpret_cast<TorchRuntime::Compile>(symbol("sonavoxCompileTorchProgram"));
    return runtime;
}

namespace {

// libtorch lives in a module of its own, loaded on first use: programs that never run a model
// never pay for its start-up. A failed load is tried again by the next model.
const TorchRuntime& torchRuntime() {
    // Initialised once even when threads race. If the initialiser throws, the static stays
    // uninitialised, which is what makes the next call try again; after a success the path is not
    // looked up any more.
    static const TorchRuntime runtime = openTorchRuntime(torchRuntimePath());
    return runtime;
}

}  // namespace

std::shared_ptr<const MLModelProgram> loadTorchProgram(const std::filesystem::path& program,
                                                       const MLModelDescription& description, const std::string& method,
                                                       bool optimizeGraph) {
    return torchRuntime().load(program, description, method, optimizeGraph);
}

void compileTorchProgram(const std::string& source,
                         const std::vector<std::pair<std::string, std::filesystem::path>>& submodules,
                         const std::filesystem::path& program) {
    torchRuntime().compile(source, submodules, program);
}

}  // namespace platform::coreml
