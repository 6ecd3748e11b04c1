#pragma once

#include <filesystem>
#include <memory>

#include "Sonavox/Shared/AudioSampleSource.hpp"
#include "Sonavox/Shared/MappedFileData.hpp"

namespace sonavox {

// Samples in a temporary file of raw 32-bit floats (host byte order, no header), read through a
// memory mapping. Copies share the file; whoever ends its use calls cleanup() once.
class DiskBackedAudioSampleSource : public AudioSampleSource {
public:
    static constexpr int floatStride = 4;

    DiskBackedAudioSampleSource(std::shared_ptr<const MappedFileData> mappedData, std::filesystem::path fileURL);

    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(std::span<float> destination, std::int64_t offset, std::int64_t count) const override;

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::span<const std::byte> mappedData() const { return mappedData_->bytes(); }

    // Removes the temporary file; a failure (also an already missing file) is ignored.
    void cleanup() const;

private:
    std::shared_ptr<const MappedFileData> mappedData_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_;
};

}  // namespace sonavox
