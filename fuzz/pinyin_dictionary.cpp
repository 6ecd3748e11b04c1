// The Mandarin pronunciation files "pinyin_single.bin" and "pinyin_phrases.bin": the same bytes
// through both parsers.
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

using namespace sonavox;

// Gives the same bytes to the parser for singles and the one for phrases, each in its own try
// block, so bytes refused as singles are still tried as phrases. Load errors are an accepted
// outcome of both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzzsupport::text(data, size);
    try {
        for (const auto& [codePoint, readings] : MandarinPinyinDict::parseSingles(bytes)) {
            for (const auto& reading : readings) {
                if (!platform::foundation::isValidUTF8(reading)) fuzzsupport::violated("readings are UTF-8");
            }
        }
    } catch (const MandarinPinyinDict::LoadError&) {
    }
    try {
        const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(bytes), {});
        // The dictionary is built with an empty second argument, and the minimum of 1 must hold
        // even when no phrase was parsed.
        if (dict.maxPhraseCharCount() < 1) fuzzsupport::violated("the longest phrase counts at least 1");
    } catch (const MandarinPinyinDict::LoadError&) {
    }
    return 0;
}
