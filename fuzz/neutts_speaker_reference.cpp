// The NeuTTS speaker-reference files "samples/<speaker>.json" from the hub: a file decodes or fails
// with a decoding error; a decoded reference keeps its codes in the codebook, encodes back
// to itself, and becomes a prompt that ends in the speech tokens of its codes.
#include <fstream>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using namespace sonavox;

namespace {

constexpr std::int64_t speechZero = 1000;

const NeuTtsBpeTokenizer& tokenizer() {
    static const fuzzsupport::ScratchFile scratch("tokenizer.json");
    static const NeuTtsBpeTokenizer loaded(scratch.write(R"({"model": {"vocab": {"a": 97, "\u0120": 32}, "merges": []},
        "added_tokens": [{"content": "<|TEXT_PROMPT_START|>", "id": 1}, {"content": "<|TEXT_PROMPT_END|>", "id": 2},
                         {"content": "<|SPEECH_GENERATION_START|>", "id": 3}, {"content": "<|speech_0|>", "id": 1000}]})"));
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto reference = NeuTtsPrompt::SpeakerReference::decode(fuzzsupport::text(data, size));
        for (const auto code : reference.codes) {
            if (code < 0 || code >= NeuTtsConstants::codebookSize) fuzzsupport::violated("codes lie in the codebook");
        }
        const auto encoded = reference.toJSON();
        if (encoded.size() != 2 || NeuTtsPrompt::SpeakerReference::fromJSON(encoded) != reference) {
            fuzzsupport::violated("a reference encodes to its two keys and back to itself");
        }
        try {
            const auto ids = NeuTtsPrompt::buildIds(tokenizer(), "a", reference, "neutral");
            for (std::size_t i = 0; i < reference.codes.size(); ++i) {
                if (ids[ids.size() - reference.codes.size() + i] != speechZero + reference.codes[i]) {
                    fuzzsupport::violated("the prompt ends in the reference's speech tokens");
                }
            }
        } catch (const NeuTtsPrompt::PromptError& error) {
            if (error.errorCase() != NeuTtsPrompt::PromptError::Case::promptTooLong) fuzzsupport::violated("only a long reference fails");
        }
    } catch (const platform::foundation::DecodingError&) {
    }
    return 0;
}
