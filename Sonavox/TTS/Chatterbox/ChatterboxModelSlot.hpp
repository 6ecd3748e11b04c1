#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Sonavox/Shared/Download/DownloadProgress.hpp"

namespace sonavox {

// A Chatterbox manager's model set, loaded once: loads run one at a time (a caller waiting for a
// load finds its result and does not load again), and readers take the loaded set without waiting
// for a load in progress. A failed load leaves the slot empty, so the next call loads again.
template <typename Models>
class ChatterboxModelSlot {
public:
    using Loader = std::function<Models(const DownloadProgressHandler&)>;

    explicit ChatterboxModelSlot(Loader loader) : loader_(std::move(loader)) {}

    std::shared_ptr<const Models> current() const {
        const std::lock_guard lock(stateMutex_);
        return models_;
    }

    // Loads unless loaded; true when this call loaded. Errors of the loader pass unchanged.
    bool load(const DownloadProgressHandler& progressHandler) {
        const std::lock_guard loading(loadMutex_);
        if (current()) return false;
        auto loaded = std::make_shared<const Models>(loader_(progressHandler));
        const std::lock_guard lock(stateMutex_);
        models_ = std::move(loaded);
        return true;
    }

private:
    const Loader loader_;
    std::mutex loadMutex_;
    mutable std::mutex stateMutex_;
    std::shared_ptr<const Models> models_;
};

}  // namespace sonavox
