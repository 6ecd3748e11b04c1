#pragma once

#include <memory>
#include <utility>

namespace sonavox {
class PocketTtsModelStore;
}

// The model store the synthesizer's entry points use, bound per thread for the length of an
// operation. The entry points read it on the caller's thread while they set up; threads they start
// carry what they took from it.
namespace sonavox::PocketTtsSynthesizer {

// The store bound on this thread, if any.
std::shared_ptr<PocketTtsModelStore> boundModelStore();
// The store bound on this thread; `PocketTTSError::processingFailed` when none is.
std::shared_ptr<PocketTtsModelStore> requireModelStore();

// Binds `store` on this thread for its life and restores the previous binding afterwards.
class ModelStoreBinding {
public:
    explicit ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store);
    ~ModelStoreBinding();
    ModelStoreBinding(const ModelStoreBinding&) = delete;
    ModelStoreBinding& operator=(const ModelStoreBinding&) = delete;

private:
    std::shared_ptr<PocketTtsModelStore> previous_;
};

// Runs `operation` with `store` bound, and returns its result or passes its exception on.
template <typename Operation>
decltype(auto) withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
    const ModelStoreBinding binding(std::move(store));
    return std::forward<Operation>(operation)();
}

}  // namespace sonavox::PocketTtsSynthesizer
