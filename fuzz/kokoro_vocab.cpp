// The Kokoro phoneme vocabulary, and encoding the same input as a phoneme string.
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzVocab.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("vocab.json");
    const auto input = fuzzsupport::text(data, size);
    const auto& file = scratch.write(input);

    // A failed load is no reason to stop: the vocabulary then stays as constructed and encoding is
    // still tried.
    DozidiZuzVocab vocab;
    try {
        vocab = DozidiZuzVocab::load(file);
    } catch (const DozidiZuzError&) {
    } catch (const nlohmann::json::exception&) {
    }
    // Leaves at least one known entry after a failed load; emplace keeps the file's own "a" if it
    // has one.
    vocab.map.emplace("a", 1);
    try {
        const auto ids = vocab.encode(input);
        const auto length = static_cast<std::size_t>(DozidiZuzVocab::phonemeLength(input));
        // Unknown scalars may be dropped, so fewer ids are fine: for a three-scalar input anything
        // from 2 to 5 ids passes.
        if (ids.size() < 2 || ids.size() > length + 2) fuzzsupport::violated("ids are the known scalars, framed");
        if (ids.front() != 0 || ids.back() != 0) fuzzsupport::violated("ids start and end with the framing id");
    } catch (const DozidiZuzError& error) {
        // Refusal is accepted only for the length, and only from 511 scalars up.
        if (error.kind() != DozidiZuzError::Kind::phonemeSequenceTooLong || DozidiZuzVocab::phonemeLength(input) <= 510) {
            fuzzsupport::violated("only too long phoneme strings fail");
        }
    }
    return 0;
}
