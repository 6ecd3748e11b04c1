#include "platform/CoreML/MLModel+Compilation.hpp"

namespace platform::coreml {

std::shared_ptr<MLModel> compileAndLoad(const std::filesystem::path& package, const MLModelConfiguration& configuration) {
    return loadCompiledCopy(MLModel::compileModel(package), configuration);
}

std::shared_ptr<MLModel> loadCompiledCopy(const std::filesystem::path& compiled, const MLModelConfiguration& configuration) {
    // The program is read into memory on load; the compiled copy is not needed afterwards.
    struct RemoveFolder {
        std::filesystem::path folder;
        ~RemoveFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{compiled.parent_path()};
    return MLModel::load(compiled, configuration);
}

}  // namespace platform::coreml
