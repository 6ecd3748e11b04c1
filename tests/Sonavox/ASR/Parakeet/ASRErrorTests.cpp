/*
 * Pins the text and payload of the speech recognition errors. Each error comes from a named
 * factory, and its text is read both as an exception and as a description.
 */
#include "Sonavox/ASR/Parakeet/ASRError.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

TEST(ASRError, DescribesEveryCase) {
    // Cases that wrap another error append its what() text to their own prefix, so this sentence
    // must reappear at the end of theirs.
    const auto underlying = std::make_exception_ptr(std::runtime_error("The file doesn't exist."));
    // The unsupported platform case is the exception among those with a message: its text is
    // passed on without a prefix.
    const std::pair<ASRError, std::string> cases[] = {
        {ASRError::processingFailed("Invalid decoder output"), "ASR processing failed: Invalid decoder output"},
        {ASRError::unsupportedPlatform("Needs a newer system."), "Needs a newer system."},
        {ASRError::streamingConversionFailed(underlying), "Streaming audio conversion failed: The file doesn't exist."},
        {ASRError::fileAccessFailed("/tmp/a.wav", underlying), "Failed to access audio file at /tmp/a.wav: The file doesn't exist."},
        {ASRError::encoderInstantiationFailed("E5RT"), "Encoder ANE program failed to instantiate: E5RT"},
        {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
        {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
        {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
        {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
    };
    for (const auto& [error, text] : cases) {
        // One side is a std::string, so this compares characters, not pointers.
        EXPECT_EQ(error.what(), text);
        EXPECT_EQ(error.errorDescription(), text);
    }
}

TEST(ASRError, CarriesItsCaseAndPayload) {
    const auto underlying = std::make_exception_ptr(std::runtime_error("denied"));
    const auto error = ASRError::fileAccessFailed("/tmp/a.wav", underlying);
    EXPECT_EQ(error.kind(), ASRError::Kind::fileAccessFailed);
    EXPECT_EQ(error.fileURL(), "/tmp/a.wav");
    // Exception pointers are equal when they refer to the same exception object, so the error must
    // keep the pointer it was given, not a rebuilt one.
    EXPECT_EQ(error.underlyingError(), underlying);
    // The message is the bare payload; the prefix appears only in the description.
    EXPECT_EQ(ASRError::processingFailed("x").message(), "x");
    EXPECT_EQ(ASRError::invalidAudioData().kind(), ASRError::Kind::invalidAudioData);
}

}  // namespace
}  // namespace sonavox
