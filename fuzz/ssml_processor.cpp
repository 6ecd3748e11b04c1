// SSML markup from the library's callers: the element parser, the say-as readings and the
// rewriting with phonetic overrides.
#include <algorithm>

#include "Sonavox/TTS/SSML/SSMLProcessor.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

// Processes the input as markup and checks the resulting text and the list of phonetic overrides.
// No exception is caught, so one thrown by the processor ends the run as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzzsupport::text(data, size);
    const auto result = SSMLProcessor::process(text);
    // Only "<" counts as markup here, so a text with just "&amp;" must also come back as it was.
    if (text.find('<') == std::string_view::npos && result.text != text) {
        fuzzsupport::violated("a text without markup comes back unchanged");
    }
    const auto& overrides = result.phoneticOverrides;
    // Equal neighbours count as sorted: word indices 2, 2, 5 pass, while 5, 2 fail.
    if (!std::is_sorted(overrides.begin(), overrides.end(),
                        [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; })) {
        fuzzsupport::violated("overrides in word order");
    }
    for (const auto& override : overrides) {
        if (override.wordIndex < 0 || override.tokens.empty()) fuzzsupport::violated("an override names a word");
    }
    return 0;
}
