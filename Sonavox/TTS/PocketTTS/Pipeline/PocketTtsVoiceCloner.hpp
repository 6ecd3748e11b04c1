#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "platform/CoreML/MLModel.hpp"

// Direz cloning: 1 to 10 seconds of a speaker's audio become a voice of up to 125 conditioning
// frames through the Mimi encoder ("audio" [1, 1, 240000] in, "conditioning" [1, frames, 1024]
// out), mapped into the language pack's speaker space when the encoder is the shared one. Cloned
// voices are saved as raw little-endian floats, 4096 bytes per frame. Failures are
// `PocketTTSError::processingFailed` unless said otherwise.
namespace sonavox::PocketTtsVoiceCloner {

inline constexpr std::int64_t sampleRate = 24000;
inline constexpr std::int64_t frameSize = 1920;
inline constexpr std::int64_t encoderInputSamples = 240000;
inline constexpr std::int64_t maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

// The shared encoder's frames back to a 32-value speaker latent, and the latent to the pack's
// conditioning: both 1024 x 32 row-major matrices of 32,768 values.
struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
};

// The file as 24 kHz mono; every failure is "Failed to load audio file: " + its description.
std::vector<float> loadAudio(const std::filesystem::path& audioURL);

// `samples` are 24 kHz mono. The model's own errors pass unchanged.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);
PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioURL, const platform::coreml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection);

// Writes a fresh file beside `url` and renames it over `url`: a reader never sees a part of a
// voice. File-system errors pass unchanged.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url);
// The size is checked before anything is read.
PocketTtsVoiceData loadVoice(const std::filesystem::path& url);

// Frames x embDim values of batch 0, frame after frame, from an output of any layout and float type.
std::vector<float> extractConditioning(const platform::coreml::MLMultiArray& output, std::int64_t frames, std::int64_t embDim);
// (X . P) . T^T for the frames x 1024 conditioning X.
std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames, const SpeakerProjection& projection);

}  // namespace sonavox::PocketTtsVoiceCloner
