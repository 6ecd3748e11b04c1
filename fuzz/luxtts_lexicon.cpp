// The LuxTTS pronunciation lexicon: the input as the compressed file itself, or (first byte odd)
// the rest of it compressed as the lexicon's text; then the first rows' words phonemised.
#include <zlib.h>

#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

namespace {

// Compresses to a raw DEFLATE stream: the negative window bits leave out the zlib header and
// checksum. deflateBound() sizes the buffer for the worst case, so a single deflate() call with
// Z_FINISH can complete the stream.
std::string deflateRaw(std::string_view bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts the worst-case buffer down to the bytes really written; otherwise zero padding would
    // follow the stream.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile lexicon("lexicon.tsv.zz");
    static const fuzzsupport::ScratchFile aux("aux.json");
    // Written once and the same for each input, so what varies between runs is the lexicon alone.
    static const auto& auxFile =
        aux.write(R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": "ˈeɪ"}})");
    // Guards the read of data[0] and keeps size - 1 from wrapping around.
    if (size == 0) return 0;
    const auto input = fuzzsupport::text(data + 1, size - 1);
    // The lowest bit of the first byte picks the form: 0x01 compresses the rest, 0x02 writes it
    // unchanged.
    const auto& file = lexicon.write((data[0] & 1) ? deflateRaw(input) : std::string(input));
    try {
        const LuxTtsG2p g2p(file, auxFile);
        std::string text;
        std::size_t count = 0;
        for (const auto& [word, row] : g2p.entries()) {
            // Takes at most 20 words, which bounds the text however many rows the lexicon has.
            if (++count > 20) break;
            text += word + " ";
        }
        g2p.phonemizeNormalized(text);
    } catch (const LuxTtsError& error) {
        if (error.kind() != LuxTtsError::Kind::tokenizerFailed) fuzzsupport::violated("loading fails as the tokenizer");
    }
    return 0;
}
