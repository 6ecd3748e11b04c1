/*
 * Describes a failed conversion as a runtime_error with a case to switch on and optional platform
 * details. Instances are made through the static factories, because the constructor is private,
 * and are then read through errorCase and the two detail accessors.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace sonavox {

// The failures of AudioConverter.
class AudioConverterError : public std::runtime_error {
public:
    enum class Case {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat,
    };

    // `underlyingError` is the description of the platform's error, when there is one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlyingError);
    // Takes the platform's status code from the failed copy.
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    static AudioConverterError failedToCreateConverter();
    static AudioConverterError failedToCreateBuffer();
    static AudioConverterError sampleBufferFormatMissing();
    static AudioConverterError failedToCreateSourceFormat();

    Case errorCase() const { return case_; }
    const std::optional<std::string>& underlyingError() const { return underlyingError_; }
    // The constructor's default is 0, which is also the platform's success code, so read this
    // together with errorCase.
    std::int32_t status() const { return status_; }

private:
    AudioConverterError(Case errorCase, const std::string& description, std::optional<std::string> underlyingError = {},
                        std::int32_t status = 0);

    Case case_;
    std::optional<std::string> underlyingError_;
    std::int32_t status_;
};

}  // namespace sonavox
