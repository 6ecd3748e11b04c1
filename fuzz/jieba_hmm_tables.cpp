// The Mandarin segmenter's three table files, then a run of characters through the segmenter when
// they parse. Input: the start and transition files' sizes (one byte each), the two files, and the
// emission file; the first 24 bytes of the emission file, read as text, are segmented.
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzzsupport::text(data, size);
    if (input.size() < 2) return 0;
    const std::size_t startSize = static_cast<std::uint8_t>(input[0]);
    const std::size_t transSize = static_cast<std::uint8_t>(input[1]);
    input.remove_prefix(2);
    const auto start = input.substr(0, startSize);
    input.remove_prefix(start.size());
    const auto trans = input.substr(0, transSize);
    input.remove_prefix(trans.size());
    try {
        const MandarinJiebaHmmTables tables(start, trans, input);
        const auto encoded = tables.encoded();
        if (MandarinJiebaHmmTables(encoded.start, encoded.trans, encoded.emit).emit().size() != tables.emit().size()) {
            fuzzsupport::violated("encoded tables read back whole");
        }
        const std::string text(input.substr(0, 24));
        std::string joined;
        for (const auto& word : MandarinJiebaHmm(tables).segment(text)) joined += word;
        if (joined != text) fuzzsupport::violated("the words make up the text");
    } catch (const MandarinJiebaHmmTables::LoadError&) {
    }
    return 0;
}
