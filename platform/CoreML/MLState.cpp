/*
 * Looks up a stateful model's tensors by name and runs a caller's function on one of them under
 * the state's lock.
 */
#include "platform/CoreML/MLState.hpp"

#include "platform/CoreML/MLModelError.hpp"

namespace platform::coreml {

MLState::MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> tensors) : tensors_(std::move(tensors)) {}

std::shared_ptr<MLMultiArray> MLState::tensor(const std::string& stateName) const {
    const auto found = tensors_.find(stateName);
    if (found == tensors_.end()) {
        throw MLModelError(MLModelError::Code::featureType, "the state has no tensor named \"" + stateName + "\"");
    }
    return found->second;
}

void MLState::withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body) {
    // Held while `body` runs; being recursive, it still lets `body` lock this state again on the
    // same thread.
    std::lock_guard guard(mutex_);
    body(*tensor(stateName));
}

}  // namespace platform::coreml
