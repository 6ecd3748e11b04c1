// The multilingual Chatterbox tokenizer file from the hub: it loads or fails with the engine's
// error or the JSON parser's, and a loaded tokenizer encodes any text into at least one id.
#include <fstream>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile file("tokenizer.json");
    std::ofstream(file.path(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        const ChatterboxTokenizer tokenizer(file.path());
        try {
            tokenizer.validate(2454);
        } catch (const ChatterboxError&) {
        }
        for (const char* text : {"bonjour [SPACE] le monde", "\u00e9t\u00e9 [fr] [", ""}) {
            if (tokenizer.encode(ChatterboxTokenizer::puncNorm(text), "fr").empty()) fuzzsupport::violated("the language tag gives an id");
        }
    } catch (const ChatterboxError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
