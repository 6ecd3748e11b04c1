// Pronunciation lexicon files: the per-language lexicon and the English lexicon cache.
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonavox/TTS/Shared/TTSError.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The file name matters, because ensureLoaded() below is given the folder and not the path.
    static const fuzzsupport::ScratchFile scratch("us_lexicon_cache.json");
    const auto& file = scratch.write(fuzzsupport::text(data, size));

    try {
        DozidiZuzLexicon::contentsOf(file);
    } catch (const DozidiZuzError&) {
    }

    // A new cache for each input, so words loaded from an earlier one can neither stand in for
    // this load nor break the emptiness check after a failure.
    LexiconAssetCache cache;
    try {
        cache.ensureLoaded(scratch.folder(), {"a", "b", "ˈ"});
        if (cache.lexicons().word.empty()) fuzzsupport::violated("a loaded cache has words");
    } catch (const TTSError&) {
        if (!cache.lexicons().word.empty()) fuzzsupport::violated("a failed load leaves the cache empty");
    }
    return 0;
}
