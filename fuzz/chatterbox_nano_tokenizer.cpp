// The Chatterbox Nano tokenizer's three hub files, given as the input's parts between NUL bytes
// (vocabulary, merges, added tokens, then a text): they load or fail with the engine's error, a
// read error of text that is not UTF-8, or the JSON parser's, and a loaded tokenizer encodes the text.
#include <fstream>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/CocoaError.hpp"

using namespace sonavox;

namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile vocab("vocab.json");
    static const fuzzsupport::ScratchFile merges("merges.txt");
    static const fuzzsupport::ScratchFile added("added_tokens.json");
    const auto parts = fuzzsupport::parts(fuzzsupport::text(data, size), 4);
    write(vocab.path(), parts[0]);
    write(merges.path(), parts[1]);
    write(added.path(), parts[2]);
    try {
        const ChatterboxNanoTokenizer tokenizer(vocab.path(), merges.path(), added.path());
        try {
            tokenizer.validate(50276);
        } catch (const ChatterboxError&) {
        }
        tokenizer.encode(ChatterboxNanoTokenizer::puncNorm(parts[3]));
    } catch (const ChatterboxError&) {
    } catch (const nlohmann::json::exception&) {
    } catch (const platform::foundation::CocoaError&) {
    }
    return 0;
}
