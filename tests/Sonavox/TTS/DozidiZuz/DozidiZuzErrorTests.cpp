/*
 * Checks that the error factories set the right kind, the exact message and, where there is one,
 * the underlying exception. A table pairs each built error with its expected kind and text, one
 * loop compares them, and two rows are then looked up by index for their underlying exception.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sonavox {
namespace {

using Kind = DozidiZuzError::Kind;

TEST(DozidiZuzError, EveryCaseHasItsExactText) {
    // Wraps an exception without throwing it. Its text, "shape mismatch", has to reappear at the
    // end of the predictionFailed message.
    const auto underlying = std::make_exception_ptr(std::runtime_error("shape mismatch"));
    // Two rows share a kind where the text depends on the arguments. An empty voice list still
    // ends in "Available: " with its trailing space, while two names are joined by a comma and a
    // space. The lengths 600 and 101 show that the factory prints the count it is given without
    // comparing it to the maximum of 510.
    const struct {
        DozidiZuzError error;
        Kind kind;
        std::string description;
    } table[] = {
        {DozidiZuzError::modelNotLoaded("albert"), Kind::modelNotLoaded,
         "DozidiZuz model 'albert' not loaded. Call initialize() first."},
        {DozidiZuzError::downloadFailed("offline"), Kind::downloadFailed, "DozidiZuz download failed: offline"},
        {DozidiZuzError::vocabMissing("/m/vocab.json"), Kind::vocabMissing,
         "DozidiZuz vocab.json not found at /m/vocab.json."},
        {DozidiZuzError::vocabParseFailed("/m/vocab.json", "not an object"), Kind::vocabParseFailed,
         "DozidiZuz vocab.json at /m/vocab.json is malformed: not an object"},
        {DozidiZuzError::voicePackMissing("/m/voices/af.bin"), Kind::voicePackMissing,
         "DozidiZuz voice pack not found at /m/voices/af.bin."},
        {DozidiZuzError::voiceNotFound("xx", DozidiZuzVariant::spanish, {"ef_dora", "em_alex"}), Kind::voiceNotFound,
         "DozidiZuz voice 'xx' is not available for the spanish variant. Available: ef_dora, em_alex"},
        {DozidiZuzError::voiceNotFound("xx", DozidiZuzVariant::french, {}), Kind::voiceNotFound,
         "DozidiZuz voice 'xx' is not available for the french variant. Available: "},
        {DozidiZuzError::invalidVoicePack("short"), Kind::invalidVoicePack, "DozidiZuz voice pack is invalid: short"},
        {DozidiZuzError::phonemeSequenceTooLong(600), Kind::phonemeSequenceTooLong,
         "DozidiZuz phoneme sequence has 600 characters (max 510)."},
        {DozidiZuzError::phonemeSequenceTooLong(101), Kind::phonemeSequenceTooLong,
         "DozidiZuz phoneme sequence has 101 characters (max 510)."},
        {DozidiZuzError::inputProcessingFailed("empty"), Kind::inputProcessingFailed,
         "DozidiZuz input processing failed: empty"},
        {DozidiZuzError::acousticFramesExceedCap(2100, 2000), Kind::acousticFramesExceedCap,
         "DozidiZuz PostAlbert produced T_a=2100 frames > MAX_FRAMES=2000. Chunk the input."},
        {DozidiZuzError::predictionFailed("vocoder", underlying), Kind::predictionFailed,
         "DozidiZuz stage 'vocoder' failed: shape mismatch"},
        {DozidiZuzError::unexpectedOutputShape("tail", "[1, 24000]", "[1, 0]"), Kind::unexpectedOutputShape,
         "DozidiZuz stage 'tail' returned unexpected shape (expected [1, 24000], got [1, 0])."},
        {DozidiZuzError::nonFiniteModelOutput("noise", "har"), Kind::nonFiniteModelOutput,
         "DozidiZuz stage 'noise' returned non-finite values in 'har'. The CoreML runtime mis-executed the model "
         "on this OS (seen on iOS 27 betas, see Sonavox issue #738)."},
        {DozidiZuzError::audioConversionFailed("no samples"), Kind::audioConversionFailed,
         "DozidiZuz audio conversion failed: no samples"},
    };
    for (const auto& row : table) {
        // The expected text is added to the failure output because all rows share this line and
        // couldn't be told apart otherwise.
        EXPECT_EQ(row.error.kind(), row.kind) << row.description;
        EXPECT_EQ(row.error.errorDescription(), row.description);
    }
    // Index 12, counted from 0, is the predictionFailed row; adding or removing a row above it
    // means changing this number. Equal exception pointers refer to the same exception object, so
    // a new exception with the same text would not pass.
    EXPECT_EQ(table[12].error.underlying(), underlying);
    // An error made without a cause gives a null pointer. Callers have to test for that first,
    // since std::rethrow_exception requires a pointer that is not null.
    EXPECT_EQ(table[0].error.underlying(), nullptr);
}

}  // namespace
}  // namespace sonavox
