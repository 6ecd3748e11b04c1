// The LuxTTS pronunciation lexicon: the input as the compressed file itself, or (first byte odd)
// the rest of it compressed as the lexicon's text; then the first rows' words phonemised.
#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "tests/support/RawDeflateWriter.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile lexicon("lexicon.tsv.zz");
    static const fuzzsupport::ScratchFile aux("aux.json");
    static const auto& auxFile =
        aux.write(R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": "ˈeɪ"}})");
    if (size == 0) return 0;
    const std::string input(fuzzsupport::text(data + 1, size - 1));
    const auto& file = lexicon.write((data[0] & 1) ? testsupport::deflateRaw(input) : input);
    try {
        const LuxTtsG2p g2p(file, auxFile);
        std::string text;
        std::size_t count = 0;
        for (const auto& [word, row] : g2p.entries()) {
            if (++count > 20) break;
            text += word + " ";
        }
        g2p.phonemizeNormalized(text);
    } catch (const LuxTtsError& error) {
        if (error.kind() != LuxTtsError::Kind::tokenizerFailed) fuzzsupport::violated("loading fails as the tokenizer");
    }
    return 0;
}
