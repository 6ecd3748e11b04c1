// The NeuTTS "tokenizer.json" from the hub, and arbitrary text encoded with it. The input is the
// file, a NUL byte, then the text. A file loads or fails with the tokenizer's, the JSON parser's or
// the pattern's error; a loaded tokenizer encodes any text into vocabulary ids only.
#include <set>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/RegularExpression.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("tokenizer.json");
    const auto parts = fuzzsupport::parts(fuzzsupport::text(data, size), 2);
    try {
        const NeuTtsBpeTokenizer tokenizer(scratch.write(parts[0]));
        std::set<std::int64_t> known;
        for (const auto& [token, id] : tokenizer.vocab()) known.insert(id);
        for (const auto id : tokenizer.encode(parts[1])) {
            if (!known.count(id)) fuzzsupport::violated("every id is a vocabulary id");
        }
    } catch (const NeuTtsBpeTokenizer::TokenizerError&) {
    } catch (const nlohmann::json::exception&) {
    } catch (const platform::foundation::RegularExpressionError&) {
    }
    return 0;
}
