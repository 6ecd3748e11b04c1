// The LuxTTS vocabulary "tokens.txt", and the same input tokenised as a phoneme string.
#include <limits>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

using namespace sonavox;

// Loads the input as a vocabulary from a scratch file, then tokenises the same bytes with it. A
// vocabulary that loads must keep its pad id, id range and result length within the rules below,
// and one that is refused must be refused with a single error kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("tokens.txt");
    const auto input = fuzzsupport::text(data, size);
    const auto& file = scratch.write(input);
    try {
        const LuxTtsTokenizer tokenizer(file);
        // at() throws std::out_of_range when "_" is missing, and the catch below does not take
        // that, so a vocabulary that loads without the token also ends the run.
        if (tokenizer.tokenToId().at("_") != tokenizer.padId()) fuzzsupport::violated("the pad id is the id of \"_\"");
        for (const auto& [token, id] : tokenizer.tokenToId()) {
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
                fuzzsupport::violated("ids fit 32 bits");
            }
        }
        const auto ids = tokenizer.tokenIds(input);
        // This is an upper bound only: three scalars may give 0 to 3 ids, but not 4.
        if (ids.size() > platform::foundation::unicodeScalars(input).size()) {
            fuzzsupport::violated("at most one id per scalar");
        }
    } catch (const LuxTtsError& error) {
        if (error.kind() != LuxTtsError::Kind::tokenizerFailed) fuzzsupport::violated("loading fails as the tokenizer");
    }
    return 0;
}
