#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::PocketTtsSynthesizer {

// The streaming Mimi decoder's state: each state input's current tensor. Copies share the arrays.
struct MimiState {
    std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> tensors;
};

}  // namespace sonavox::PocketTtsSynthesizer
