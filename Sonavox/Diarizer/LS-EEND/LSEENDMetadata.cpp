/*
 * Turns the model's JSON configuration into a checked record and derives frame and FFT sizes from
 * it. `fromModelConfig` parses the text, renames the top-level keys, decodes the fields and
 * validates them last. `decode` on its own checks no ranges, so a record taken straight from it
 * can hold sizes that `validate` would refuse. `encode` writes the same keys that `decode`
 * requires.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace json = platform::foundation::JSONDecoding;

constexpr std::int64_t maxTensorElements = std::int64_t{1} << 32;

// The product, or nothing when it overflows or passes the tensor limit.
std::optional<std::int64_t> tensorSize(std::initializer_list<std::int64_t> dimensions) {
    std::int64_t size = 1;
    // The limit applies after every factor, so order matters: {2^33, 0} is refused at the first
    // step, while {0, 2^33} gives 0. A product of 0 is still a value and counts as fitting.
    for (const auto dimension : dimensions) {
        if (__builtin_mul_overflow(size, dimension, &size) || size > maxTensorElements) return std::nullopt;
    }
    return size;
}

void validate(const LSEENDMetadata& m) {
    const auto refuse = [](const std::string& what) {
        throw LSEENDError::initializationFailed("Invalid LS-EEND config: " + what);
    };
    // These checks must come before the division by `nHeads` below.
    const std::pair<const char*, std::int64_t> positive[] = {
        {"chunkSize", m.chunkSize}, {"sampleRate", m.sampleRate}, {"hopLength", m.hopLength},
        {"winLength", m.winLength}, {"nMels", m.nMels},           {"subsampling", m.subsampling},
        {"nHeads", m.nHeads}};
    for (const auto& [name, value] : positive) {
        if (value < 1) refuse(std::string(name) + " must be positive");
    }
    const std::pair<const char*, std::int64_t> nonNegative[] = {
        {"maxSpeakers", m.maxSpeakers}, {"maxNspks", m.maxNspks},     {"contextSize", m.contextSize},
        {"convDelay", m.convDelay},     {"nUnits", m.nUnits},         {"encNLayers", m.encNLayers},
        {"decNLayers", m.decNLayers},   {"convKernelSize", m.convKernelSize}};
    for (const auto& [name, value] : nonNegative) {
        if (value < 0) refuse(std::string(name) + " must not be negative");
    }
    // NaN compares false with `<= 0`, so it needs the `isfinite` test to be refused.
    if (!std::isfinite(m.frameDurationSeconds) || m.frameDurationSeconds <= 0) {
        refuse("frameDurationSeconds must be positive");
    }
    // Keeps the doubling in `nFFT` far from overflow: its result is then at most 2^40.
    if (m.winLength > (std::int64_t{1} << 40)) refuse("winLength too large");
    // The same truncating division as `headDim`, so the products checked below match the shapes
    // that `LSEENDState` allocates.
    const auto head = m.nUnits / m.nHeads;
    std::int64_t melFrames = 0, cnnWidth = 0;
    // The order of the terms matters: the overflow built-ins fill `cnnWidth` and `melFrames`
    // before a later `tensorSize` reads them, and `&&` stops at the first failure. `contextSize`
    // is clamped before it is doubled, because a value of 2^62 would overflow there; the unclamped
    // value is then refused by its own comparison.
    const bool fits =
        tensorSize({m.encNLayers, m.nHeads, head, head}) && tensorSize({m.encNLayers, m.convKernelSize, m.nUnits}) &&
        !__builtin_mul_overflow(m.convDelay, 2, &cnnWidth) && tensorSize({m.nUnits, cnnWidth}) &&
        tensorSize({m.decNLayers, m.maxNspks, m.nHeads, head, head}) && tensorSize({m.chunkSize, m.maxSpeakers}) &&
        tensorSize({m.chunkSize, m.subsampling, m.hopLength}) && tensorSize({m.chunkSize, m.convDelay}) &&
        !__builtin_mul_overflow(m.chunkSize - 1, m.subsampling, &melFrames) &&
        !__builtin_add_overflow(melFrames, 2 * std::min<std::int64_t>(m.contextSize, maxTensorElements) + 1,
                                &melFrames) &&
        m.contextSize <= maxTensorElements && tensorSize({melFrames, m.nMels});
    if (!fits) refuse("sizes overflow");
}

std::string convertFromSnakeCase(const std::string& key) {
    // Underscores at either end are kept and only the core is converted: "_chunk_size" becomes
    // "_chunkSize". A key made only of underscores comes back as it is.
    const auto first = key.find_first_not_of('_');
    if (first == std::string::npos) return key;
    const auto last = key.find_last_not_of('_');
    const std::string core = key.substr(first, last - first + 1);
    // Keys already spelled like the fields must leave here, since the loop below would lower-case
    // "nMels" to "nmels".
    if (core.find('_') == std::string::npos) return key;
    std::string joined;
    bool firstWord = true;
    std::size_t at = 0;
    // "enc_n_layers" is cut into "enc", "n" and "layers" and joined as "encNLayers". The last word
    // ends at `core.size()`, which moves `at` past the end and stops the loop. Doubled underscores
    // give empty words, which are skipped.
    while (at <= core.size()) {
        const auto end = std::min(core.find('_', at), core.size());
        std::string word = core.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        for (std::size_t i = 0; i < word.size(); ++i) {
            const bool upper = !firstWord && i == 0;
            word[i] = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(word[i]))
                                              : std::tolower(static_cast<unsigned char>(word[i])));
        }
        joined += word;
        firstWord = false;
    }
    return key.substr(0, first) + joined + key.substr(last + 1);
}

}  // namespace

// The first and last output frames lie `(chunkSize - 1) * subsampling` mel frames apart, and each
// end adds its context. With 10 output frames, a subsampling of 10 and a context of 7, this is 90
// + 14 + 1 = 105.
std::int64_t LSEENDMetadata::melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }

std::int64_t LSEENDMetadata::nFFT() const {
    if (winLength <= 0) return 0;
    // A window of 400 doubles up to 512, and a window of 512 stays at 512.
    std::int64_t size = 1;
    while (size < winLength) size *= 2;
    return size;
}

LSEENDMetadata LSEENDMetadata::decode(const nlohmann::json& value) {
    const auto& object = json::decodeObject(value);
    const auto integer = [&](const char* key) { return json::decodeInteger(json::requiredValue(object, key)); };
    LSEENDMetadata m;
    m.chunkSize = integer("chunkSize");
    m.frameDurationSeconds = json::decodeFloat(json::requiredValue(object, "frameDurationSeconds"));
    m.maxSpeakers = integer("maxSpeakers");
    m.sampleRate = integer("sampleRate");
    m.maxNspks = integer("maxNspks");
    m.hopLength = integer("hopLength");
    m.winLength = integer("winLength");
    m.nMels = integer("nMels");
    m.contextSize = integer("contextSize");
    m.subsampling = integer("subsampling");
    m.convDelay = integer("convDelay");
    m.nUnits = integer("nUnits");
    m.nHeads = integer("nHeads");
    m.encNLayers = integer("encNLayers");
    m.decNLayers = integer("decNLayers");
    m.convKernelSize = integer("convKernelSize");
    return m;
}

nlohmann::ordered_json LSEENDMetadata::encode() const {
    // `ordered_json` keeps the keys in the order written here. The duration is a float, and plain
    // widening would turn 0.1f into 0.10000000149011612, hence the separate conversion.
    return {{"chunkSize", chunkSize},
            {"frameDurationSeconds", platform::foundation::shortestDecimalDouble(frameDurationSeconds)},
            {"maxSpeakers", maxSpeakers},
            {"sampleRate", sampleRate},
            {"maxNspks", maxNspks},
            {"hopLength", hopLength},
            {"winLength", winLength},
            {"nMels", nMels},
            {"contextSize", contextSize},
            {"subsampling", subsampling},
            {"convDelay", convDelay},
            {"nUnits", nUnits},
            {"nHeads", nHeads},
            {"encNLayers", encNLayers},
            {"decNLayers", decNLayers},
            {"convKernelSize", convKernelSize}};
}

LSEENDMetadata LSEENDMetadata::fromModelConfig(const std::string& text) {
    // With exceptions switched off, bad text yields a discarded value, which is reported as a
    // `DecodingError` instead of the JSON library's own exception.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        throw platform::foundation::DecodingError(platform::foundation::DecodingError::Kind::dataCorrupted,
                                                  "The given data was not valid JSON.");
    }
    // Anything but an object goes on unchanged, so that `decode` reports the wrong type.
    nlohmann::json converted = parsed;
    if (parsed.is_object()) {
        converted = nlohmann::json::object();
        // Keys are visited in sorted order and a later one overwrites an earlier one. If both
        // "chunkSize" and "chunk_size" are present, the snake-case value wins, because 'S' sorts
        // before '_'.
        for (const auto& [key, value] : parsed.items()) converted[convertFromSnakeCase(key)] = value;
    }
    const auto metadata = decode(converted);
    validate(metadata);
    return metadata;
}

}  // namespace sonavox
