/*
 * Turns a speaker's audio into a voice prompt, and stores and reloads such prompts as bare float
 * files. Audio is resampled, run through one encoder prediction over a fixed window, and cut to
 * the frames that real samples reach; an optional projection then replaces that matrix with
 * another of the same shape. Saved files have no header, so loading works out the frame count from
 * the file size alone. Cloning and loading both return a prompt with its frame count and leave the
 * last member of the voice data empty.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/Accelerate/MatrixOperations.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/OwnerOnlyFile.hpp"

namespace sonavox::PocketTtsVoiceCloner {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t embeddingDim = 1024;
constexpr std::int64_t latentDim = 32;
// 1024 x 32 = 32768. The matrices arrive as flat vectors, so this length is the only sign that
// their shape is right.
constexpr std::size_t projectionValues = embeddingDim * latentDim;
constexpr std::uintmax_t frameBytes = embeddingDim * sizeof(float);

static_assert(std::endian::native == std::endian::little, "voice files hold little-endian floats, copied as they are");

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

// The frames a voice file of `size` bytes holds.
std::int64_t framesOfFileSize(std::uintmax_t size) {
    // Counts whole floats; one to three trailing bytes do not change the result, and loadVoice
    // copies whole frames only.
    const auto values = size / sizeof(float);
    // The first test is needed because sizes 0 to 3 give zero values, and 0 % 1024 would pass as a
    // voice of no frames. 8192 bytes are 2048 values, so 2 frames; 6144 bytes are 1536 values and
    // throw.
    if (size < sizeof(float) || values % embeddingDim != 0) {
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(size) +
                                               " bytes (not divisible by embedding dim 1024)");
    }
    const auto frames = static_cast<std::int64_t>(values / embeddingDim);
    if (frames > maxVoiceFrames) {
        throw PocketTTSError::processingFailed("Direz file too large: " + std::to_string(frames) + " frames (max 125)");
    }
    return frames;
}

}  // namespace

std::vector<float> loadAudio(const std::filesystem::path& audioURL) {
    // The throw for an empty file sits inside the try on purpose of form: it is caught below and
    // gets the same prefix as a decoding failure.
    try {
        auto samples = AudioConverter(static_cast<double>(sampleRate)).resampleAudioFile(audioURL);
        if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception& error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const double duration = static_cast<double>(count) / static_cast<double>(sampleRate);
    // Measured on the whole input, before any cut: 24000 samples give exactly 1.0 and pass, 23999
    // do not. Empty input stops here too.
    if (duration < minDurationSeconds) {
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " + platform::foundation::formatFixed(duration, 1) +
                                               "s (minimum 1.0s required)");
    }
    // Checked ahead of the prediction so that wrong matrices fail before the encoder runs;
    // reproject repeats the test for its direct callers.
    if (projection && (projection->encoderRecoverPinv.size() != projectionValues || projection->targetProj.size() != projectionValues)) {
        throw PocketTTSError::processingFailed("Speaker projection matrices hold " + std::to_string(projection->encoderRecoverPinv.size()) +
                                               " and " + std::to_string(projection->targetProj.size()) + " values, expected 32768 each");
    }
    // Audio beyond the window is ignored rather than refused: 12 s is 288000 samples, of which the
    // first 240000 are used.
    const auto used = std::min(count, encoderInputSamples);
    logger().info("Encoding " + std::to_string(used) + " samples (" + platform::foundation::formatFixed(duration, 1) +
                  "s) padded/truncated to 240000");

    auto audio = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, encoderInputSamples}, MLMultiArrayDataType::float32);
    std::memcpy(audio->data<float>(), samples.data(), static_cast<std::size_t>(used) * sizeof(float));
    const auto outputs = encoder.prediction(platform::coreml::MLDictionaryFeatureProvider({{"audio", platform::coreml::MLFeatureValue(audio)}}));
    const auto value = outputs->featureValue("conditioning");
    const auto output = value ? value->multiArrayValue() : nullptr;
    if (!output) throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    // The rank is tested first, since the indexing here and below needs three dimensions. A batch
    // above 1 is accepted, but only batch 0 is read.
    if (output->shape().size() != 3 || output->shape()[0] < 1) {
        throw PocketTTSError::processingFailed("Mimi encoder conditioning has shape " + platform::coreml::shapeText(output->shape()) +
                                               ", expected [1, frames, 1024]");
    }
    const auto outFrames = output->shape()[1];
    const auto embDim = output->shape()[2];
    // Rounds up so that a partly filled last frame counts, and leaves out frames made from padding
    // alone: 50000 samples give (50000 + 1919) / 1920 = 27 frames. A full window gives 125, the
    // most loadVoice accepts. The minimum with outFrames keeps the later read inside the output.
    const auto frames = std::min((used + frameSize - 1) / frameSize, outFrames);
    logger().info("Encoded to " + std::to_string(outFrames) + " frames, using " + std::to_string(frames));
    // Every consumer of a voice reads frames of 1024 values.
    if (embDim != embeddingDim) {
        throw PocketTTSError::processingFailed("Mimi encoder conditioning has width " + std::to_string(embDim) + ", expected 1024");
    }
    // At least 24000 samples are in use by now, which is 13 frames, so this happens only when the
    // encoder's own frame count is zero.
    if (frames < 1) throw PocketTTSError::processingFailed("Mimi encoder returned no conditioning frames");

    auto conditioning = extractConditioning(*output, frames, embDim);
    if (projection) conditioning = reproject(conditioning, frames, *projection);
    return {std::move(conditioning), frames, std::nullopt};
}

PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioURL, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
    // The temporary vector lives until the call returns, so the span over it stays valid
    // throughout.
    return cloneVoice(loadAudio(audioURL), encoder, projection);
}

// The vector's size decides how much is read, so frames and embDim must fit the output: a larger
// frame count would run on past batch 0. cloneVoice ensures this with its minimum and its width
// check.
std::vector<float> extractConditioning(const MLMultiArray& output, std::int64_t frames, std::int64_t embDim) {
    // Batch 0 of [batch, frames, embDim] comes first in logical order, whatever the strides.
    std::vector<float> values(static_cast<std::size_t>(frames * embDim));
    output.readFloats(0, values);
    return values;
}

std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames, const SpeakerProjection& projection) {
    if (std::ssize(conditioning) != frames * embeddingDim || projection.encoderRecoverPinv.size() != projectionValues ||
        projection.targetProj.size() != projectionValues) {
        throw PocketTTSError::processingFailed("Speaker projection needs " + std::to_string(frames) + " frames of 1024 values and matrices of 32768 values");
    }
    namespace accelerate = platform::accelerate;
    std::vector<float> latents(static_cast<std::size_t>(frames * latentDim));
    // The last three arguments are the result's rows, its columns and the shared inner dimension.
    // For 125 frames, 125 x 1024 times 1024 x 32 gives 125 x 32.
    accelerate::matrixMultiply(conditioning, projection.encoderRecoverPinv, latents, frames, latentDim, embeddingDim);
    // targetProj is stored 1024 x 32 like the other matrix, but going from 32 values back to 1024
    // needs it as 32 x 1024.
    std::vector<float> transposed(projectionValues);
    accelerate::transpose(projection.targetProj, transposed, embeddingDim, latentDim);
    std::vector<float> projected(static_cast<std::size_t>(frames * embeddingDim));
    accelerate::matrixMultiply(latents, transposed, projected, frames, embeddingDim, latentDim);
    return projected;
}

void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url) {
    // A view over the voice's own memory, without a copy. Only the prompt is written; the frame
    // count is implied by the length.
    const std::string_view bytes(reinterpret_cast<const char*>(voice.audioPrompt.data()), voice.audioPrompt.size() * sizeof(float));
    platform::foundation::OwnerOnlyFile::writeAtomically(url, bytes);
    logger().info("Saved voice to " + url.filename().string() + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

PocketTtsVoiceData loadVoice(const std::filesystem::path& url) {
    std::error_code error;
    const auto size = std::filesystem::file_size(url, error);
    // A file whose size cannot be taken fails as its reading does.
    if (error) platform::foundation::readData(url);
    // Called only for its exceptions: a file of 126 frames, 516096 bytes, is refused before it is
    // brought into memory.
    framesOfFileSize(size);
    const auto data = platform::foundation::readData(url);
    const auto frames = framesOfFileSize(data.size());  // as read, should the file have changed meanwhile
    std::vector<float> prompt(static_cast<std::size_t>(frames * embeddingDim));
    // The length comes from the bytes actually read, so the copy cannot run past them, and copying
    // into a float vector avoids relying on the alignment of the source.
    std::memcpy(prompt.data(), data.data(), prompt.size() * sizeof(float));
    logger().info("Loaded voice from " + url.filename().string() + ": " + std::to_string(frames) + " frames (" +
                  std::to_string(data.size() / 1024) + " KB)");
    return {std::move(prompt), frames, std::nullopt};
}

}  // namespace sonavox::PocketTtsVoiceCloner
