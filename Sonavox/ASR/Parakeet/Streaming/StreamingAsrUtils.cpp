/*
 * Moves audio through a pending-sample vector that the caller owns: converted samples join at the
 * back, and the end-of-stream flush hands them from the front to a callback in equal chunks.
 * Nothing is stored here between calls and no lock is taken, so the caller guards the vectors it
 * passes in.
 */
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include <algorithm>

#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

void StreamingAsrUtils::appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
    const auto samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                                         std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                              const std::function<void(std::span<const float>)>& processChunk) {
    // With a length of 0 the loop below would take no samples and never advance.
    platform::foundation::precondition(chunkSamples >= 1, "a chunk holds at least one sample");
    if (audioBuffer.empty()) return false;
    const auto length = static_cast<std::size_t>(chunkSamples);
    std::vector<float> chunk(length);
    std::size_t done = 0;
    try {
        while (done < audioBuffer.size()) {
            const std::size_t taken = std::min(length, audioBuffer.size() - done);
            std::copy_n(audioBuffer.begin() + static_cast<std::ptrdiff_t>(done), taken, chunk.begin());
            // The one chunk buffer is reused, so this also wipes the previous chunk's samples from
            // a short tail.
            std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(taken), chunk.end(), 0.0f);
            processChunk(chunk);
            // Counted only after the callback returns. With 2500 samples in chunks of 1000, a
            // throw on the third leaves `done` at 2000 and the last 500 pending.
            done += taken;
        }
    } catch (...) {
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(done));
        throw;
    }
    audioBuffer.clear();
    return true;
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace sonavox
