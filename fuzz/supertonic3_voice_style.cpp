// Supertonic-3 voice-style files.
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

// Writes the input to a scratch file, loads it as a voice style and checks the name and the two
// shapes of what loads. A refused file must fail with one of two error kinds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fixed file name matters: the loaded style's name is checked against "F1", the name
    // without its extension.
    static const fuzzsupport::ScratchFile scratch("F1.json");
    const auto& file = scratch.write(fuzzsupport::text(data, size));
    try {
        const auto style = Supertonic3VoiceStyle::load(file);
        if (style.name != "F1") fuzzsupport::violated("the style is named after its file");
        // Both shapes must match exactly, which stands for 1 x 50 x 256 = 12800 and 1 x 8 x 16 =
        // 128 elements.
        if (style.ttlDims != std::vector<std::int64_t>{1, 50, 256} || style.dpDims != std::vector<std::int64_t>{1, 8, 16}) {
            fuzzsupport::violated("a loaded style has the model's dims");
        }
    } catch (const Supertonic3Error& error) {
        if (error.kind() != Supertonic3Error::Kind::voiceStyleLoadFailed &&
            error.kind() != Supertonic3Error::Kind::voiceStyleShapeMismatch) {
            fuzzsupport::violated("a bad style file fails to load or has the wrong shape");
        }
    }
    return 0;
}
