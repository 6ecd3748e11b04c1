/*
 * Declares an exception that callers build through processingFailed, since the constructor is
 * private and the allocation variant is open only to the befriended factory.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sonavox {

class AudioSourceFactory;

// The failures of AudioSourceFactory.
class AudioSourceError : public std::runtime_error {
public:
    enum class Case { processingFailed };

    static AudioSourceError processingFailed(std::string message);

    Case errorCase() const { return Case::processingFailed; }
    // The text without the prefix that what() adds.
    const std::string& message() const { return message_; }

private:
    friend class AudioSourceFactory;
    // `kind` is "Input" or "Output".
    static AudioSourceError failedToAllocateBuffer(const std::string& kind, std::uint64_t requestedFrames);

    explicit AudioSourceError(std::string message);

    std::string message_;
};

}  // namespace sonavox
