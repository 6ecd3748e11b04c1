/*
 * Gives callers one exception type for failures of the multilingual G2P model, with a kind to
 * branch on and a readable message.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace sonavox {

// Why the multilingual G2P model could not load or run.
class MultilingualG2PError : public std::runtime_error {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // The message completes a fixed opening and should name the cause, such as the missing bundle.
    static MultilingualG2PError modelLoadFailed(const std::string& message) {
        return {Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + message};
    }
    static MultilingualG2PError encoderPredictionFailed() {
        return {Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
    }
    static MultilingualG2PError decoderPredictionFailed() {
        return {Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
    }

    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }

private:
    // Private, so an error can be made only through the factories above, which keep kind and text
    // matched.
    MultilingualG2PError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

}  // namespace sonavox
