#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

namespace sonavox::PocketTtsSynthesizer {

// A started session for `voiceData` on the bound store's models: the voice is conditioned once,
// here (a snapshot voice needs no prediction); on the `aneState` placement a state-mode session
// with a requested chunk size of 512. Throws before any session exists: no bound store,
// something the store has not loaded (its message), a cloned voice without a usable
// bos_before_voice, or a voice that leaves no room for text. Without `seed` the session is seeded
// from the system's random source.
std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language);
// The same on what a store of `placement` had loaded (`PocketTtsModelStore::contents()`).
std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsModelStore::Contents& loaded, PocketTtsModelPlacement placement,
                                              const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language);

// A started state-mode session (the `aneState` placement) whose voice is conditioned at its first
// chunk. Throws before any session exists: no bound store, a system without stateful models, what
// the store has not loaded (its message), or a voice that leaves no room for `maxTokensPerChunk`.
std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, std::int64_t maxTokensPerChunk);
// The same on what a store had loaded (`PocketTtsModelStore::contents()`).
std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsModelStore::Contents& loaded, const PocketTtsVoiceData& voiceData,
                                                   float temperature, std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   std::int64_t maxTokensPerChunk);

}  // namespace sonavox::PocketTtsSynthesizer
