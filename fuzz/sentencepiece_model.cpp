// A text to encode and a SentencePiece model file from the hub, separated by the first NUL byte:
// the model, whose bytes hold NULs of their own, keeps every byte after it. The model loads or
// fails with the reader's error, and encoding never fails and gives only ids of the vocabulary.
#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzzsupport::parts(fuzzsupport::text(data, size), 2);
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(parts[1]);
    } catch (const SentencePieceProto::ParseError&) {
        return 0;
    }
    for (const auto id : tokenizer->encode(parts[0].substr(0, 512))) {
        if (id < 0 || static_cast<std::size_t>(id) >= tokenizer->pieces().size()) fuzzsupport::violated("ids name pieces");
    }
    return 0;
}
