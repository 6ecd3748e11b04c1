// The LuxTTS converter's auxiliary JSON file (phrases, homographs, word sets, letter names), then a
// short text phonemised with its tables.
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile lexicon("lexicon.tsv.zz");
    static const fuzzsupport::ScratchFile aux("aux.json");
    // "a\tɐ\nthe\tðə\n" as a raw DEFLATE stream of stored blocks.
    static const auto& lexiconFile = lexicon.write(std::string("\x01\x0e\x00\xf1\xff" "a\t\xc9\x90\nthe\t\xc3\xb0\xc9\x99\n", 19));
    const auto& file = aux.write(std::string(fuzzsupport::text(data, size)));
    try {
        const LuxTtsG2p g2p(lexiconFile, file);
        g2p.phonemizeNormalized("The record, a NASA iPhone (now) and well-known by the way? McDonald's cats x.y!");
    } catch (const LuxTtsError& error) {
        if (error.kind() != LuxTtsError::Kind::tokenizerFailed) fuzzsupport::violated("loading fails as the tokenizer");
    } catch (const nlohmann::json::parse_error&) {
    }
    return 0;
}
