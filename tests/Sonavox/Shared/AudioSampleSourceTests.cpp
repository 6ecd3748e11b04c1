/*
 * Holds the in-memory and the disk-backed sample source to one table of copy requests, so that
 * callers can exchange one for the other. The disk source is made by writing raw floats to a
 * temporary file and mapping it. Further tests cover ranges, which the memory source lends as
 * views, the removal of the backing file, and AudioSource as a map key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "Sonavox/Shared/AudioSource.hpp"
#include "Sonavox/Shared/DiskBackedAudioSampleSource.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace sonavox {
namespace {

// Sample i has the value i + 1, so a wrong offset shows in the values and none of them equals the
// -1 used as filler.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 1.0f);
    return samples;
}

DiskBackedAudioSampleSource diskSource(const std::filesystem::path& path, const std::vector<float>& samples) {
    // The stream is a temporary, destroyed at the end of this statement. That closes the file and
    // writes out its data before it is mapped below.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    return DiskBackedAudioSampleSource(MappedFileData::map(path), path);
}

struct CopyCase {
    std::int64_t offset;
    std::int64_t count;
    std::vector<float> expected;  // the destination of 6 slots prefilled with -1 afterwards
};

const std::vector<CopyCase> copyCases = {
    {-3, 4, {1, 2, 3, 4, -1, -1}},     // a negative offset counts as 0
    {8, 5, {9, 10, -1, -1, -1, -1}},   // only what exists
    {0, 6, {1, 2, 3, 4, 5, 6}},
    {4, 100, {5, 6, 7, 8, 9, 10}},     // never more than the destination holds
    {10, 3, {-1, -1, -1, -1, -1, -1}}, // at the end
    {2, 0, {-1, -1, -1, -1, -1, -1}},
    {2, -1, {-1, -1, -1, -1, -1, -1}},
};

void expectCopies(const AudioSampleSource& source) {
    EXPECT_EQ(source.sampleCount(), 10);
    for (const auto& c : copyCases) {
        // The filler shows which slots were written: those beyond the copied samples must keep
        // their -1.
        std::vector<float> destination(6, -1.0f);
        source.copySamples(destination, c.offset, c.count);
        EXPECT_EQ(destination, c.expected) << "offset " << c.offset << " count " << c.count;
    }
}

TEST(ArrayAudioSampleSource, CopiesTheRequestedRange) { expectCopies(ArrayAudioSampleSource(ramp(10))); }

TEST(DiskBackedAudioSampleSource, BehavesExactlyLikeTheArraySource) {
    testsupport::TemporaryDirectory folder;
    const auto source = diskSource(folder / "a.raw", ramp(10));
    expectCopies(source);
    EXPECT_EQ(source.fileURL(), folder / "a.raw");
    EXPECT_EQ(source.mappedData().size(), 40u);

    std::vector<float> destination(1, -1.0f);
    // A file of 0 bytes must still map, and copying from it leaves the destination alone.
    const auto empty = diskSource(folder / "empty.raw", {});
    EXPECT_EQ(empty.sampleCount(), 0);
    empty.copySamples(destination, 0, 1);
    EXPECT_EQ(destination[0], -1.0f);
}

// A range clipped to the recording: read in place from memory, copied from anywhere else.
TEST(AudioSampleSource, RangesAreViewsInMemoryAndCopiesFromDisk) {
    testsupport::TemporaryDirectory folder;
    const ArrayAudioSampleSource inMemory(ramp(10));
    const auto onDisk = diskSource(folder / "a.raw", ramp(10));
    // A negative start uses up part of the count here, unlike in copySamples: offset -2 with count
    // 4 covers -2 to 1, which leaves samples 0 and 1. copySamples with -3 and 4 still delivers
    // four.
    for (const auto& [offset, count, expected] : std::vector<std::tuple<std::int64_t, std::int64_t, std::vector<float>>>{
             {2, 3, {3, 4, 5}}, {-2, 4, {1, 2}}, {8, 5, {9, 10}}, {10, 3, {}}, {4, -1, {}}}) {
        std::vector<float> scratch;
        const auto view = inMemory.sampleRange(offset, count, scratch);
        EXPECT_EQ(std::vector<float>(view.begin(), view.end()), expected) << offset << " " << count;
        EXPECT_TRUE(scratch.empty());
        if (!view.empty()) {
            // Comparing addresses proves that the view points into the source's own samples, which
            // equal values alone would not.
            EXPECT_EQ(view.data(), inMemory.samples.data() + std::max<std::int64_t>(offset, 0));
        }

        const auto copy = onDisk.sampleRange(offset, count, scratch);
        EXPECT_EQ(std::vector<float>(copy.begin(), copy.end()), expected) << offset << " " << count;
    }
}

TEST(DiskBackedAudioSampleSource, CountsWholeSamplesAndSurvivesCleanupOfItsCopies) {
    testsupport::TemporaryDirectory folder;
    // 14 bytes are three floats and 2 bytes over, and the remainder is not counted.
    testsupport::writeBytes(folder / "odd.raw", std::vector<std::uint8_t>(4 * 3 + 2, 0));
    EXPECT_EQ(DiskBackedAudioSampleSource(MappedFileData::map(folder / "odd.raw"), folder / "odd.raw").sampleCount(), 3);

    const auto source = diskSource(folder / "a.raw", ramp(10));
    // Both objects refer to the same file, so cleanup through one removes it for the other too.
    const auto copy = source;
    copy.cleanup();
    EXPECT_FALSE(std::filesystem::exists(folder / "a.raw"));
    source.cleanup();  // already gone: silent
    copy.cleanup();
    std::vector<float> destination(2);
    source.copySamples(destination, 3, 2);  // the mapping outlives the file's name
    EXPECT_EQ(destination, (std::vector<float>{4, 5}));
}

TEST(AudioSource, OriginsAreDistinctKeys) {
    // The map needs a hash and equality for AudioSource, and it keeps two entries only if the two
    // origins compare unequal.
    std::unordered_map<AudioSource, int> streams{{AudioSource::microphone, 1}, {AudioSource::system, 2}};
    EXPECT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[AudioSource::microphone], 1);
}

}  // namespace
}  // namespace sonavox
