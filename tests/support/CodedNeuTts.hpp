#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A coded NeuTTS repository whose models' outputs carry what they were fed, so that a test reads
// the engine's work back from the codes it decodes.
//
// Token ids: the byte alphabet at the bytes' own values, "<|TEXT_PROMPT_START|>" 256,
// "<|TEXT_PROMPT_END|>" 257, "<|SPEECH_GENERATION_START|>" 258, "<|SPEECH_GENERATION_END|>" 259,
// the emotion tokens "<|ANGRY|>" ... "<|SURPRISED|>" 260-265, and the 65,536 speech tokens from
// "<|speech_0|>" at 300 on: 65,836 logits.
//
// The prefill reads the prompt length L and a stop step K (the prompt's last id as a speech code:
// the reference's last code) and favours the speech token of code L (the end token when K is 0).
// Its "kv_k"/"kv_v" are 28 blocks of 64 float32 values: layer l's block holds l + 1 (-(l + 1) in
// "kv_v"), then L, then K. The decode has states "kv_k_0" ... "kv_v_27" (float16, 64 values each):
// it checks every layer's seeded values, counts its steps s in the state, and checks "cur_len" =
// L + s and, while s < K, that the fed token is the one it favoured; it then favours the speech
// token of code (L + s + 1) mod 65536, or the end token once s + 1 reaches K, or the text token
// 70 ('F') when a check failed. All speech tokens but the favoured one have logit 0, all other
// tokens minus infinity; the favoured one has 10. The codec gives 480 samples per code, each
// holding code / 65536.
namespace testsupport::codedneutts {

inline constexpr std::int64_t speechZero = 300;
inline constexpr std::int64_t endToken = 259;
inline constexpr std::int64_t faultToken = 70;
inline constexpr std::int64_t vocabularySize = speechZero + 65536;
inline constexpr std::int64_t layerElements = 64;

// The JSON of a speaker-reference file.
std::string speakerReference(const std::vector<std::int64_t>& codes, const std::string& text);

// Writes the repository into `folder`: the three coded models under their real names,
// "tokenizer.json", and "samples/<speaker>.json" for every voice, by default "<speaker> says" with
// the codes 1, 2 and 5 (so K = 5).
void writeRepository(const std::filesystem::path& folder, const std::map<std::string, std::string>& samples = {});

// The decoded codes of coded audio: every 480th sample times 65536.
std::vector<std::int64_t> codesOf(const std::vector<float>& samples);

}  // namespace testsupport::codedneutts
