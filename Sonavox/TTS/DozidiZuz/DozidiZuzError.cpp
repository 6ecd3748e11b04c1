/*
 * Builds the engine's errors. Each factory pairs one kind with a finished English message, and the
 * private constructor hands that message to `std::runtime_error`, so `what()` returns the complete
 * text. Only the prediction failure also carries another exception, whose text becomes part of its
 * own message. The factories just create the error; testing the condition and throwing are left to
 * the caller.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"

#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"

namespace sonavox {
namespace {

std::string localizedDescription(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so a missing error gets the general
    // sentence first.
    if (!error) return "The operation couldn't be completed.";
    try {
        // An exception pointer cannot be inspected directly. Rethrowing it locally and catching it
        // again is how its message is reached; nothing leaves this function except the text.
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        // Something thrown that does not derive from `std::exception` has no message to ask for.
        return "The operation couldn't be completed.";
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // The separator goes in front of a name once there is text: "ef_dora" and "em_alex" give
    // "ef_dora, em_alex". An empty list gives an empty string.
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

DozidiZuzError::DozidiZuzError(Kind kind, const std::string& description, std::exception_ptr underlying)
    : std::runtime_error(description), kind_(kind), underlying_(std::move(underlying)) {}

DozidiZuzError DozidiZuzError::modelNotLoaded(const std::string& name) {
    // The braces call the private constructor with its default third argument, so `underlying()`
    // is null for this error.
    return {Kind::modelNotLoaded, "DozidiZuz model '" + name + "' not loaded. Call initialize() first."};
}

DozidiZuzError DozidiZuzError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "DozidiZuz download failed: " + message};
}

DozidiZuzError DozidiZuzError::vocabMissing(const std::filesystem::path& url) {
    return {Kind::vocabMissing, "DozidiZuz vocab.json not found at " + url.string() + "."};
}

DozidiZuzError DozidiZuzError::vocabParseFailed(const std::filesystem::path& url, const std::string& message) {
    return {Kind::vocabParseFailed, "DozidiZuz vocab.json at " + url.string() + " is malformed: " + message};
}

DozidiZuzError DozidiZuzError::voicePackMissing(const std::filesystem::path& url) {
    return {Kind::voicePackMissing, "DozidiZuz voice pack not found at " + url.string() + "."};
}

DozidiZuzError DozidiZuzError::voiceNotFound(const std::string& voice, DozidiZuzVariant variant,
                                             const std::vector<std::string>& available) {
    // The whole list goes into the message, so its length grows with the catalogue the caller
    // passes.
    return {Kind::voiceNotFound, "DozidiZuz voice '" + voice + "' is not available for the " +
                                     std::string(rawValue(variant)) + " variant. Available: " + joined(available)};
}

DozidiZuzError DozidiZuzError::invalidVoicePack(const std::string& message) {
    return {Kind::invalidVoicePack, "DozidiZuz voice pack is invalid: " + message};
}

DozidiZuzError DozidiZuzError::phonemeSequenceTooLong(int count) {
    // A count of 511 reads "has 511 characters (max 510)."; the characters are Unicode scalars
    // when the count comes from `DozidiZuzVocab::encode`.
    return {Kind::phonemeSequenceTooLong, "DozidiZuz phoneme sequence has " + std::to_string(count) +
                                              " characters (max " +
                                              std::to_string(DozidiZuzConstants::maxPhonemeLength) + ")."};
}

DozidiZuzError DozidiZuzError::inputProcessingFailed(const std::string& message) {
    return {Kind::inputProcessingFailed, "DozidiZuz input processing failed: " + message};
}

DozidiZuzError DozidiZuzError::acousticFramesExceedCap(int have, int cap) {
    // Both numbers are the caller's: 2100 and 2000 read "T_a=2100 frames > MAX_FRAMES=2000".
    return {Kind::acousticFramesExceedCap, "DozidiZuz PostAlbert produced T_a=" + std::to_string(have) +
                                               " frames > MAX_FRAMES=" + std::to_string(cap) +
                                               ". Chunk the input."};
}

DozidiZuzError DozidiZuzError::predictionFailed(const std::string& stage, std::exception_ptr underlying) {
    // The text is built in its own statement because the next one moves the pointer away.
    auto description = "DozidiZuz stage '" + stage + "' failed: " + localizedDescription(underlying);
    return {Kind::predictionFailed, description, std::move(underlying)};
}

DozidiZuzError DozidiZuzError::unexpectedOutputShape(const std::string& stage, const std::string& expected,
                                                     const std::string& got) {
    return {Kind::unexpectedOutputShape, "DozidiZuz stage '" + stage + "' returned unexpected shape (expected " +
                                             expected + ", got " + got + ")."};
}

DozidiZuzError DozidiZuzError::nonFiniteModelOutput(const std::string& stage, const std::string& output) {
    // Only the stage and output names vary; the explanation after them is fixed text.
    return {Kind::nonFiniteModelOutput,
            "DozidiZuz stage '" + stage + "' returned non-finite values in '" + output +
                "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, "
                "see Sonavox issue #738)."};
}

DozidiZuzError DozidiZuzError::audioConversionFailed(const std::string& message) {
    return {Kind::audioConversionFailed, "DozidiZuz audio conversion failed: " + message};
}

}  // namespace sonavox
