/*
 * Checks where the TorchScript runtime module is looked for and how opening it reports trouble.
 * torchRuntimePath yields a path, taken from an environment variable when that is set, and
 * openTorchRuntime turns a path into the load and compile entry points or throws an MLModelError
 * that names the module.
 */
#include <gtest/gtest.h>

#include "platform/CoreML/MLModelError.hpp"
#include "platform/CoreML/TorchProgram.hpp"
#include "platform/Foundation/LibraryFolder.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace platform::coreml {
namespace {

namespace fs = std::filesystem;

TEST(TorchRuntime, LiesBesideTheLibraryUnlessTheEnvironmentNamesAnother) {
    testsupport::ScopedEnvironment environment;
    // A value inherited from the shell that runs the tests would otherwise decide the default
    // path.
    environment.unset("SONAVOX_TORCH_MODULE");
    const auto beside = torchRuntimePath();
    EXPECT_EQ(beside.parent_path(), foundation::libraryFolder() / "sonavox");
    EXPECT_TRUE(fs::is_regular_file(beside)) << beside;
    const auto runtime = openTorchRuntime(beside);
    EXPECT_TRUE(runtime.load);
    EXPECT_TRUE(runtime.compile);

    environment.set("SONAVOX_TORCH_MODULE", "/opt/elsewhere/libSonavoxTorch.so");
    EXPECT_EQ(torchRuntimePath(), "/opt/elsewhere/libSonavoxTorch.so");
}

TEST(TorchRuntime, AModuleThatCannotServeFailsNamingIt) {
    const auto message = [](const fs::path& module) {
        try {
            openTorchRuntime(module);
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.code(), MLModelError::Code::generic);
            return std::string(error.what());
        }
        // Reached only when nothing was thrown; the text matches neither expectation, so an
        // unexpected success fails the test.
        return std::string("opened");
    };
    EXPECT_TRUE(message("/nonexistent/libSonavoxTorch.so")
                    .starts_with("the TorchScript runtime /nonexistent/libSonavoxTorch.so could not be loaded: "));
    // A loadable library without the runtime's entry points: the library itself.
    const auto library = foundation::libraryFolder() / "libSonavox.so";
    EXPECT_EQ(message(library), "the TorchScript runtime " + library.string() + " lacks sonavoxLoadTorchProgram");
}

}  // namespace
}  // namespace platform::coreml
