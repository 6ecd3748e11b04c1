#pragma once

#include <stdexcept>
#include <string>

namespace platform::coreml {

class MLModelError : public std::runtime_error {
public:
    enum class Code {
        generic,
        featureType,            // an input is missing, or has the wrong type or shape
        io,                     // a model folder is missing, incomplete or corrupt
        parameters,             // an array or option was built with invalid arguments
        predictionCancelled,
        unsupportedModelFormat, // a real Core ML program, which cannot run here
    };

    MLModelError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}

    Code code() const { return code_; }

private:
    Code code_;
};

}  // namespace platform::coreml
