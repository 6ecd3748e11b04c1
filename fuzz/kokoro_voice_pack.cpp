// Kokoro voice packs: the input as a binary pack file and as the hub's JSON form.
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("voice.bin");
    const auto input = fuzzsupport::text(data, size);
    const auto& file = scratch.write(input);

    try {
        const auto pack = DozidiZuzVoicePack::load(file);
        if (pack.binaryData() != input) fuzzsupport::violated("a binary pack writes back as it was read");
    } catch (const DozidiZuzError&) {
        // Any other size may be refused, but at exactly 522240 bytes no content is a valid reason
        // to fail.
        if (size == 522240) fuzzsupport::violated("a pack of the exact size loads");
    }

    try {
        const auto pack = DozidiZuzVoicePack::loadFromJSON(input);
        // Derives the requested length from the input size, giving 0 to 599: an input of 1250
        // bytes asks for 50. Zero and large values are therefore tried too, and a DozidiZuzError
        // is an accepted answer.
        const auto slice = pack.slice(static_cast<int>(size % 600));
        if (slice.styleS.size() != 128 || slice.styleTimbre.size() != 128) fuzzsupport::violated("a slice has two halves");
    } catch (const DozidiZuzError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
