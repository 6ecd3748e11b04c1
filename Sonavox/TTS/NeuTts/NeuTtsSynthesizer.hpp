#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/Chatterbox/Pipeline/SplitMix64.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsModels.hpp"
#include "platform/Concurrency/UptimeClock.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
class MLState;
}  // namespace platform::coreml

namespace sonavox {

// One NeuTTS synthesis: the stored voice's reference and the text become the prompt, the prefill
// runs once over it, its key-value caches seed the decode model's state, tokens are drawn one by
// one with top-k sampling until the end of speech or the context's end, and the speech tokens'
// codes go through the codec to 24 kHz audio. Holds nothing but the shared models; every call owns
// its state, generator and buffers, so calls may run side by side.
class NeuTtsSynthesizer {
public:
    struct Result {
        std::vector<float> samples;
        // Codes taken from the generated tokens, before the codec's cap.
        std::int64_t codeCount = 0;
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        // The end token included.
        std::int64_t generatedTokenCount = 0;
        double codecSeconds = 0;
    };

    class SynthesisError : public std::runtime_error {
    public:
        enum class Case { missingOutput, noSpeechGenerated };

        static SynthesisError missingOutput(const std::string& name);
        static SynthesisError noSpeechGenerated();

        Case errorCase() const { return case_; }

    private:
        SynthesisError(Case errorCase, const std::string& description) : std::runtime_error(description), case_(errorCase) {}
        Case case_;
    };

    // `clock` times the three stages.
    explicit NeuTtsSynthesizer(std::shared_ptr<const NeuTtsModels> models,
                               const platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system());

    // `speaker` must be one of the stored voices (exact spelling); it is checked before any file
    // is read. The reference's read and decoding errors, the prompt's errors, the models' errors
    // and SynthesisError pass unchanged.
    Result synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                      std::int64_t topK, std::uint64_t seed) const;

    // A token among the k highest logits (k clamped to at least 1), never `excluding` nor a logit
    // that is not a number or minus infinity, drawn by their softmax at `temperature` (at least
    // 1e-6) with one uniform draw of `rng` (none when the weights do not sum to a positive number:
    // then the first slot's token). missingOutput("logits") when no logit can be drawn.
    static std::int64_t sampleTopK(std::span<const float> logits, std::int64_t k, float temperature,
                                   std::optional<std::int64_t> excluding, SplitMix64& rng);

    // Layer l's block of each prefill cache, in logical order and converted to float16, into the
    // state tensors "kv_k_<l>" and "kv_v_<l>" of `decode`'s state. The per-layer size is that of
    // the model's "kv_k_0" state; each cache must hold exactly 28 such blocks of float16 or
    // float32. missingOutput naming the cache or state tensor that does not fit.
    static void seedState(const platform::coreml::MLModel& decode, platform::coreml::MLState& state,
                          const platform::coreml::MLMultiArray& kvK, const platform::coreml::MLMultiArray& kvV);

private:
    // The elements in logical order into `values` (whose storage a caller reuses from token to
    // token); float16 or float32, else missingOutput("unexpected dataType N").
    static void floatBuffer(const platform::coreml::MLMultiArray& array, std::vector<float>& values);
    std::vector<float> decodeCodes(std::span<const std::int64_t> codes) const;

    std::shared_ptr<const NeuTtsModels> models_;
    const platform::concurrency::UptimeClock& clock_;
};

}  // namespace sonavox
