/*
 * Serves samples straight from a mapped file of raw floats: the count is fixed at construction,
 * and each copy views the mapping anew.
 */
#include "Sonavox/Shared/DiskBackedAudioSampleSource.hpp"

namespace sonavox {

// The count reads the member because the parameter has been moved from by then. Division drops an
// incomplete last sample: 10 bytes give 2 samples.
DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::shared_ptr<const MappedFileData> mappedData,
                                                         std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)),
      fileURL_(std::move(fileURL)),
      sampleCount_(static_cast<std::int64_t>(mappedData_->bytes().size() / floatStride)) {}

void DiskBackedAudioSampleSource::copySamples(std::span<float> destination, std::int64_t offset,
                                              std::int64_t count) const {
    // The mapping is page-aligned, so its bytes can be read as floats.
    const std::span<const float> samples(reinterpret_cast<const float*>(mappedData_->bytes().data()),
                                         static_cast<std::size_t>(sampleCount_));
    detail::copySampleRange(samples, destination, offset, count);
}

void DiskBackedAudioSampleSource::cleanup() const {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

}  // namespace sonavox
