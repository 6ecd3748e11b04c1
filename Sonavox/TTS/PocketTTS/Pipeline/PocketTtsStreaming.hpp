#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/AudioFrame.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "platform/Concurrency/AsyncStream.hpp"

// Whole-text synthesis as a stream of frames, on the bound model store's models. The text is
// chunked; each chunk is spoken from a fresh cache conditioned on the voice and the chunk, while
// the Mimi decoder's state and the noise generator run on across chunks. The stream is returned
// before the first frame: a thread of its own fills it and ends it normally at the end of the text
// or when the consumer stops, or with the error that failed generation. On the `aneState`
// placement the frames are those of a state-mode session speaking the text as its one utterance.
namespace sonavox::PocketTtsSynthesizer {

using AudioFrameStream = platform::concurrency::AsyncStream<AudioFrame>;

// Throws only while setting up: no bound store ("PocketTtsSynthesizer requires a model store
// context."), a chunk budget below 1, or something the store has not loaded (its message).
// Without `seed` the generator is seeded from the system's random source.
AudioFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                     std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
// The voice by name, from the bound store.
AudioFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                     std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

// The same on what a store of `placement` had loaded (`PocketTtsModelStore::contents()`); the
// forms above read it from the bound store.
AudioFrameStream synthesizeStreaming(const PocketTtsModelStore::Contents& loaded, PocketTtsModelPlacement placement,
                                     const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                     std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk, PocketTtsLanguage language);

// 8 bytes of the system's random source.
std::uint64_t randomSeed();

}  // namespace sonavox::PocketTtsSynthesizer
