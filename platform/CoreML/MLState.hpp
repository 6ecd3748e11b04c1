#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/CoreML/MLMultiArray.hpp"

namespace platform::coreml {

// The tensors a stateful model keeps between predictions. One prediction uses a state at a time;
// a prediction may run another on the same state from within (a model that wraps another).
class MLState {
public:
    explicit MLState(std::map<std::string, std::shared_ptr<MLMultiArray>> tensors);

    // Runs `body` on the named tensor, read and write; throws MLModelError for an unknown name.
    void withMultiArray(const std::string& stateName, const std::function<void(MLMultiArray&)>& body);

    // Exclusive access for one prediction.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }
    std::shared_ptr<MLMultiArray> tensor(const std::string& stateName) const;

private:
    std::recursive_mutex mutex_;
    std::map<std::string, std::shared_ptr<MLMultiArray>> tensors_;
};

}  // namespace platform::coreml
