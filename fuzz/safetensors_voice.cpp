// A built-in voice file ("constants_bin/<name>.safetensors"): it loads or fails with the loader's
// error, and a loaded voice's layers all hold the 2 x S x 1024 values their copy reads, with
// offsets within the cache.
#include <filesystem>
#include <fstream>

#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile folder("constants_bin");
    static const bool made = std::filesystem::create_directories(folder.path());
    (void)made;
    std::ofstream(folder.path() / "voice.safetensors", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    PocketTtsVoiceData voice;
    try {
        voice = PocketTtsConstantsLoader::loadVoice("voice", folder.folder());
    } catch (const PocketTtsConstantsLoader::LoadError&) {
        return 0;
    }
    const auto& snapshot = *voice.cacheSnapshot;
    if (snapshot.layers.empty() || snapshot.cacheSeqLen < 0 || snapshot.cacheSeqLen > 512) fuzzsupport::violated("a voice holds 1 to 512-position layers");
    for (const auto& layer : snapshot.layers) {
        if (layer.cache.size() != static_cast<std::size_t>(2 * snapshot.cacheSeqLen * 1024)) fuzzsupport::violated("caches hold 2 x S x 1024 values");
        if (layer.offset < 0 || layer.offset > snapshot.cacheSeqLen) fuzzsupport::violated("offsets lie within the cache");
    }
    return 0;
}
