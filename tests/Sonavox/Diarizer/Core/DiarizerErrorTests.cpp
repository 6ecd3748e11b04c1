/*
 * Pins the wording that what() returns for errors made by the DiarizerError factory functions, so
 * a changed message shows up as a failure. The processing failure carries a detail supplied by the
 * caller; the others have fixed text.
 */
#include "Sonavox/Diarizer/Core/DiarizerError.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

TEST(DiarizerError, DescribesEveryCase) {
    const std::pair<DiarizerError, const char*> cases[] = {
        {DiarizerError::processingFailed("bad logits"), "Processing failed: bad logits"},
        {DiarizerError::processingFailed(""), "Processing failed: "},
        {DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
        {DiarizerError::modelDownloadFailed(), "Failed to download required models."},
        {DiarizerError::modelCompilationFailed(), "Failed to compile CoreML models."},
        {DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
        {DiarizerError::invalidAudioData(), "Invalid audio data provided."},
        {DiarizerError::memoryAllocationFailed(), "Failed to allocate ANE-aligned memory."},
        {DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."},
    };
    // EXPECT_STREQ compares the characters, not the pointers.
    for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
    // The kind lets callers tell errors apart without parsing the message.
    EXPECT_EQ(DiarizerError::processingFailed("x").kind(), DiarizerError::Kind::processingFailed);
}

}  // namespace
}  // namespace sonavox
