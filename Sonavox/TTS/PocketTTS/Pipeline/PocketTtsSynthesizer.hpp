#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/SynthesisResult.hpp"

// Whole-text synthesis into one result, on the bound model store: the streamed frames joined,
// de-essed when asked, and encoded as WAV.
namespace sonavox::PocketTtsSynthesizer {

// The stream's and the WAV encoder's errors pass unchanged; a stop requested through `stop`
// throws `CancellationError` rather than returning the frames spoken so far.
SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                           std::stop_token stop = {});
// The voice by name, from the bound store ("PocketTtsSynthesizer requires a model store context."
// without one).
SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature, std::optional<std::uint64_t> seed,
                           bool deEss, std::int64_t maxTokensPerChunk, PocketTtsLanguage language, std::stop_token stop = {});

}  // namespace sonavox::PocketTtsSynthesizer
