// The Supertonic-3 engine configuration "tts.json".
#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Supertonic3/Supertonic3Config.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using namespace sonavox;

// Builds a configuration from the parsed input, writes it to JSON and reads that back. Text that
// is not JSON is dropped first, since the reader takes a parsed document.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = nlohmann::json::parse(fuzzsupport::text(data, size), nullptr, false);
    if (document.is_discarded()) return 0;
    try {
        const auto config = Supertonic3Config::fromJSON(document);
        // Configurations are compared, not JSON, so the layout of the input document plays no
        // part.
        if (Supertonic3Config::fromJSON(config.toJSON()) != config) fuzzsupport::violated("a configuration reads back as written");
    } catch (const platform::foundation::DecodingError&) {
    }
    return 0;
}
