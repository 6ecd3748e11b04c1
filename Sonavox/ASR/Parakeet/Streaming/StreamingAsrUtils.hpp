#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform::avfaudio {
class AVAudioPCMBuffer;
}

namespace sonavox {

class AudioConverter;
class Tokenizer;

// The audio-buffer and token bookkeeping that streaming recognisers share.
struct StreamingAsrUtils {
    StreamingAsrUtils() = delete;

    // The buffer converted to 16 kHz mono and appended; on a conversion error `audioBuffer` is
    // unchanged.
    static void appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer, const AudioConverter& converter,
                            std::vector<float>& audioBuffer);
    static void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                                 std::int64_t& processedChunks);
    // The flush at the end of a stream: every pending sample in consecutive chunks of
    // `chunkSamples` (at least 1), the last padded with zeros, each removed once it succeeded. A
    // failing chunk throws and stays pending with what follows it, unpadded. Whether any chunk ran.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                      const std::function<void(std::span<const float>)>& processChunk);
    static std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);
};

}  // namespace sonavox
