/*
 * Builds the audio conversion errors: each named factory fixes a case and its message text, and
 * passes them through one constructor that hands the text to `std::runtime_error` for `what()`.
 */
#include "Sonavox/Shared/AudioConverterError.hpp"

namespace sonavox {

AudioConverterError::AudioConverterError(Case errorCase, const std::string& description,
                                         std::optional<std::string> underlyingError, std::int32_t status)
    : std::runtime_error(description), case_(errorCase), underlyingError_(std::move(underlyingError)), status_(status) {}

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlyingError) {
    // Must run before the move below, which would leave the text empty; an absent cause reads
    // "Audio conversion failed: Unknown error".
    const std::string description = "Audio conversion failed: " + underlyingError.value_or("Unknown error");
    return {Case::conversionFailed, description, std::move(underlyingError)};
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
    // The status goes both into the text, so -50 ends it with "(status: -50)", and into its own
    // field; `nullopt` only fills the earlier parameter.
    return {Case::sampleBufferCopyFailed,
            "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")", std::nullopt, status};
}

AudioConverterError AudioConverterError::failedToCreateConverter() {
    // Underlying error and status are left to the constructor's default arguments.
    return {Case::failedToCreateConverter, "Failed to create audio converter"};
}

AudioConverterError AudioConverterError::failedToCreateBuffer() {
    return {Case::failedToCreateBuffer, "Failed to create conversion buffer"};
}

AudioConverterError AudioConverterError::sampleBufferFormatMissing() {
    return {Case::sampleBufferFormatMissing, "Sample buffer is missing a valid audio format description."};
}

AudioConverterError AudioConverterError::failedToCreateSourceFormat() {
    return {Case::failedToCreateSourceFormat, "Failed to create a source audio format description for CMSampleBuffer."};
}

}  // namespace sonavox
