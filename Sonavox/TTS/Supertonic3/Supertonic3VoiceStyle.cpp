/*
 * Turns a voice-style file into the flat tensors the synthesizer takes. The bytes are read, parsed
 * into nested arrays, checked by their declared dims and only then flattened. Reading, decoding
 * and shape errors stay distinguishable for the caller.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <exception>
#include <functional>
#include <numeric>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "platform/Foundation/FileData.hpp"

namespace sonavox {
namespace {

namespace constants = Supertonic3Constants;

void check(const char* component, const std::vector<std::int64_t>& got, const std::vector<std::int64_t>& expected) {
    if (got != expected) throw Supertonic3Error::voiceStyleShapeMismatch(component, expected, got);
}

// Appending the innermost rows in order puts data[0][2][3] of a 256-wide style at 2 * 256 + 3 =
// 515, given full rows. The product of the dims, 1 * 50 * 256 = 12,800, only sets the capacity;
// the length follows the nested data.
std::vector<float> flattened(const Supertonic3VoiceStyleData::Component& component) {
    std::vector<float> values;
    const auto count = std::accumulate(component.dims.begin(), component.dims.end(), std::int64_t{1}, std::multiplies<>());
    values.reserve(static_cast<std::size_t>(count));
    for (const auto& outer : component.data) {
        for (const auto& inner : outer) values.insert(values.end(), inner.begin(), inner.end());
    }
    return values;
}

}  // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = platform::foundation::readData(file);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::fromJSON(nlohmann::json::parse(bytes));
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
    }
    // Both checks must stand before `flattened`, which reserves memory by the dims: a negative or
    // huge product from the file would make `reserve` throw. Outside the `try` blocks, a mismatch
    // keeps its own error.
    check("style_ttl", data.styleTtl.dims, {1, constants::ttlStyleTokens, constants::ttlStyleDim});
    check("style_dp", data.styleDp.dims, {1, constants::dpStyleTokens, constants::dpStyleDim});
    return {.name = file.stem().string(),
            .ttlValues = flattened(data.styleTtl),
            .ttlDims = data.styleTtl.dims,
            .dpValues = flattened(data.styleDp),
            .dpDims = data.styleDp.dims};
}

}  // namespace sonavox
