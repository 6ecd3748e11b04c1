#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// The failure of the end-of-utterance engine's transducer decoder.
class RnntDecoderError : public std::runtime_error {
public:
    static RnntDecoderError missingOutput(const std::string& name) { return RnntDecoderError(name); }

    // The absent output's name.
    const std::string& outputName() const { return outputName_; }

private:
    explicit RnntDecoderError(std::string name)
        : std::runtime_error("RNNT decoder missing expected output: " + name), outputName_(std::move(name)) {}

    std::string outputName_;
};

}  // namespace sonavox
