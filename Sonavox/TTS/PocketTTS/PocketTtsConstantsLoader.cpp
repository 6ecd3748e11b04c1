/*
 * Reads a language pack's constants and its ready-made voices from the constants_bin folder,
 * checking sizes before the bytes are used as floats. The load function gathers the start latent,
 * embedding table, tokenizer and optional pre-voice row into one bundle. The loadVoice function
 * reduces the requested name to a plain file name, parses the safetensors header into a table of
 * byte ranges, and then copies each layer's cache and position out of the same buffer. Content
 * that does not fit is reported as a LoadError, while errors from reading a file mostly pass
 * through.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"

static_assert(std::endian::native == std::endian::little, "tensor bytes are copied as they lie in the file");

namespace sonavox::PocketTtsConstantsLoader {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t cacheHeads = 16, headDim = 64;
constexpr std::string_view layerPrefix = "transformer.layers.";

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// A header entry after its range has been checked. byteOffset counts from the start of the file,
// not from the data section as the header's own offsets do.
struct SafetensorsTensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;
    std::int64_t byteCount = 0;
};

template <typename Number>
std::string listed(const Number& values) {
    std::string text = "[";
    // The text is longer than the opening bracket from the second value on, which is what puts in
    // the separator.
    for (const auto value : values) text += (text.size() > 1 ? ", " : "") + std::to_string(value);
    return text + "]";
}

std::vector<float> floats(std::string_view bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    // An empty vector may have a null data pointer, which memcpy must not be given. A cache of
    // sequence length 0 leads here.
    if (values.empty()) return values;
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

std::string readRequired(const fs::path& file, const std::string& name) {
    if (!fs::exists(file)) throw LoadError::fileNotFound(name);
    return platform::foundation::readData(file);
}

// A JSON number as a whole number, any fraction dropped; nothing for other values and for numbers
// beyond the signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
    // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
    // their own range check. A parsed 5 is unsigned, a parsed -5 is not.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(int64Max) ? std::optional<std::int64_t>(static_cast<std::int64_t>(number)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const auto number = std::trunc(value.get<double>());
        // Written as a negated range so that NaN fails as well. The upper bound is exclusive
        // because 2^63 itself does not fit, while -2^63 does. A value of 3.9 has already become 3.
        if (!(number >= -9.2233720368547758e18 && number < 9.2233720368547758e18)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// The file is an 8-byte header length, that many bytes of JSON, then the tensor data. Every range
// returned lies inside `data`, so callers may slice it without checking again.
std::map<std::string, SafetensorsTensor> parseSafetensors(std::string_view data, const std::string& label) {
    const auto size = static_cast<std::int64_t>(data.size());
    const auto file = label + ".safetensors: ";
    if (size < 8) throw LoadError::invalidSize(file + "too small", 8, size);
    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, data.data(), 8);
    // Compared while still unsigned, since a larger value would turn negative in the cast and slip
    // past the next check.
    if (headerLength > static_cast<std::uint64_t>(int64Max)) {
        throw LoadError::invalidSize(file + "header length " + std::to_string(headerLength) + " exceeds Int.max", int64Max, size);
    }
    const auto header = static_cast<std::int64_t>(headerLength);
    // Subtracting from the size, which is at least 8 here, avoids the overflow that 8 + header
    // could cause.
    if (size - 8 < header) throw LoadError::invalidSize(file + "header overflow", size, header);

    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data.substr(8, static_cast<std::size_t>(header)));
    } catch (const nlohmann::json::exception& error) {
        throw LoadError::malformed(file + "header JSON parse failed: " + error.what());
    }
    if (!document.is_object()) throw LoadError::malformed(file + "header is not a JSON object");

    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [key, entry] : document.items()) {
        if (key == "__metadata__" || !entry.is_object()) continue;
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        // The order of the tests matters: each iterator is compared with end() before it is
        // dereferenced.
        if (entry.empty() || dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
            throw LoadError::malformed(file + "malformed entry '" + key + "'");
        }
        SafetensorsTensor tensor{dtype->get<std::string>(), {}, 0, 0};
        for (const auto& dimension : *shape) {
            const auto value = wholeNumber(dimension);
            if (!value) throw LoadError::malformed(file + "bad shape for '" + key + "'");
            tensor.shape.push_back(*value);
        }
        const auto begin = wholeNumber((*offsets)[0]);
        const auto end = wholeNumber((*offsets)[1]);
        if (!begin || !end) throw LoadError::malformed(file + "bad offsets for '" + key + "'");
        // Equal offsets are allowed and describe a tensor without bytes.
        if (*end < *begin) throw LoadError::invalidSize(file + "negative span for '" + key + "'", *begin, *end);
        // A begin before the data section would read the header, or what lies before the file.
        if (*begin < 0) throw LoadError::invalidSize(file + "negative offset for '" + key + "'", 0, *begin);
        // With the two checks above, this places both offsets in the data section. In a 1000-byte
        // file with a 192-byte header the section has 800 bytes: an end of 800 passes, and 801 is
        // reported as reaching byte 1001.
        if (*end > size - 8 - header) {
            // The end position in the file is computed only if the sum fits in 64 bits; otherwise
            // the raw offset is reported.
            const auto reach = *end > int64Max - 8 - header ? *end : 8 + header + *end;
            throw LoadError::invalidSize(file + "tensor '" + key + "' overflows file", size, reach);
        }
        tensor.byteOffset = 8 + header + *begin;
        tensor.byteCount = *end - *begin;
        tensors[key] = std::move(tensor);
    }
    return tensors;
}

// Sorts the tensors into caches and offsets by layer, proves that the layers run from 0 without
// gaps, then checks and copies them one by one. The maps hold pointers into `tensors`, which stays
// unchanged for the whole call.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const fs::path& voiceFile, const std::string& voiceName) {
    const auto data = platform::foundation::readData(voiceFile);
    const auto tensors = parseSafetensors(data, voiceName);
    const auto file = voiceName + ".safetensors: ";

    std::map<std::int64_t, const SafetensorsTensor*> caches, offsets;
    for (const auto& [name, tensor] : tensors) {
        if (!name.starts_with(layerPrefix)) continue;
        const auto rest = std::string_view(name).substr(layerPrefix.size());
        const auto dot = rest.find('.');
        // For "transformer.layers.3.self_attn/cache" the rest is "3.self_attn/cache", giving index
        // 3 and kind ".self_attn/cache".
        const auto index = platform::foundation::parseInteger(rest.substr(0, dot));
        // Names without a dot must leave here, because substr at npos would throw in the line that
        // takes the kind.
        if (!index || dot == std::string_view::npos) continue;
        const auto kind = rest.substr(dot);
        if (kind == ".self_attn/cache") caches[*index] = &tensor;
        if (kind == ".self_attn/offset") offsets[*index] = &tensor;
    }

    if (caches.empty()) throw LoadError::invalidSize(file + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::vector<std::int64_t> cacheIndices, offsetIndices;
    for (const auto& entry : caches) cacheIndices.push_back(entry.first);
    for (const auto& entry : offsets) offsetIndices.push_back(entry.first);
    // Both lists are in ascending order, as the maps iterate by key, so comparing them compares
    // the sets of layers.
    if (cacheIndices != offsetIndices) {
        throw LoadError::malformed(file + "cache/offset layer indices differ (caches: " + listed(cacheIndices) +
                                   ", offsets: " + listed(offsetIndices) + ")");
    }
    for (std::size_t position = 0; position < cacheIndices.size(); ++position) {
        const auto expected = static_cast<std::int64_t>(position);
        // In an ascending list of distinct indices, each must equal its position. Layers 0, 1, 3
        // fail at position 2 with expected 2 and actual 3; a negative index fails at position 0.
        // Past this loop, the at() lookups by layer cannot miss.
        if (cacheIndices[position] != expected) {
            throw LoadError::invalidSize(file + "layer indices not contiguous (gap at " + std::to_string(position) + ")",
                                         expected, cacheIndices[position]);
        }
    }
    const auto& firstShape = caches.at(0)->shape;
    // The size is tested before the elements are indexed. Only the third dimension, the sequence
    // length, may vary between voices.
    if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[2] < 0 ||
        firstShape[3] != cacheHeads || firstShape[4] != headDim) {
        throw LoadError::malformed(file + "unexpected cache shape " + listed(firstShape));
    }
    const auto sequenceLength = firstShape[2];
    // Must come before the byte count below: with at most 512 positions, that product stays at or
    // under 4194304 and cannot overflow.
    if (sequenceLength > PocketTtsConstants::kvCacheMaxLen) {
        throw LoadError::malformed(file + "cache length " + std::to_string(sequenceLength) + " exceeds " +
                                   std::to_string(PocketTtsConstants::kvCacheMaxLen) + " positions");
    }
    // One position takes 2 x 16 x 64 floats, or 8192 bytes, so a length of 125 needs 1024000
    // bytes.
    const auto cacheBytes = 2 * sequenceLength * cacheHeads * headDim * static_cast<std::int64_t>(sizeof(float));

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = sequenceLength;
    for (std::size_t layer = 0; layer < caches.size(); ++layer) {
        const auto& cache = *caches.at(static_cast<std::int64_t>(layer));
        const auto& offset = *offsets.at(static_cast<std::int64_t>(layer));
        const auto at = " at layer " + std::to_string(layer);
        // All layers must match the first, since one sequence length and one byte count serve the
        // whole snapshot.
        if (cache.shape != firstShape) {
            throw LoadError::malformed(file + "cache shape mismatch" + at + " (" + listed(cache.shape) + " vs " + listed(firstShape) + ")");
        }
        const auto layerText = "layer " + std::to_string(layer);
        if (cache.dtype != "F32") throw LoadError::malformed(file + layerText + " cache dtype " + cache.dtype + " (want F32)");
        // The shape and the byte range are separate statements in the header, so their agreement
        // has to be checked.
        if (cache.byteCount != cacheBytes) throw LoadError::invalidSize(file + layerText + " cache size", cacheBytes, cache.byteCount);
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1}) {
            throw LoadError::malformed(file + layerText + " offset shape/dtype unexpected (" + listed(offset.shape) + ", " + offset.dtype + ")");
        }
        if (offset.byteCount != 8) throw LoadError::invalidSize(file + layerText + " offset size", 8, offset.byteCount);
        std::int64_t position = 0;
        // Copied rather than read through a pointer, because a tensor may start at an address not
        // aligned for a 64-bit integer.
        std::memcpy(&position, data.data() + offset.byteOffset, 8);
        // A position equal to the length is valid and means that the whole cache is filled.
        if (position < 0 || position > sequenceLength) {
            throw LoadError::malformed(file + layerText + " offset " + std::to_string(position) + " outside cache length " +
                                       std::to_string(sequenceLength));
        }
        // The values are copied, so the snapshot does not depend on `data` after the return.
        snapshot.layers.push_back(
            {floats(std::string_view(data).substr(static_cast<std::size_t>(cache.byteOffset), static_cast<std::size_t>(cache.byteCount))), position});
    }
    return snapshot;
}

// Absence is a normal result and gives an empty optional, but a file that is present must hold
// exactly 1024 whole floats.
std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const fs::path& constantsFolder) {
    const auto file = constantsFolder / "bos_before_voice.bin";
    if (!fs::exists(file)) {
        logger().debug("PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
                       "language pack is updated");
        return std::nullopt;
    }
    std::string data;
    try {
        data = platform::foundation::readData(file);
    } catch (const platform::foundation::CocoaError& error) {
        // The file can disappear between the existence test and the read; that becomes a
        // LoadError, while other read errors keep their type.
        if (error.code() == platform::foundation::CocoaError::Code::fileReadNoSuchFile) throw LoadError::fileNotFound("bos_before_voice");
        throw;
    }
    const auto count = static_cast<std::int64_t>(data.size() / sizeof(float));
    if (count != PocketTtsConstants::embeddingDim) throw LoadError::invalidSize("bos_before_voice", PocketTtsConstants::embeddingDim, count);
    return floats(data);
}

}  // namespace

// Only invalidSize puts the two numbers into the text; the other cases show the message alone.
LoadError::LoadError(Case errorCase, const std::string& message, std::int64_t expected, std::int64_t actual)
    : std::runtime_error(errorCase == Case::invalidSize
                             ? message + " (expected " + std::to_string(expected) + ", actual " + std::to_string(actual) + ")"
                             : message),
      case_(errorCase),
      message_(message),
      expected_(expected),
      actual_(actual) {}

LoadError LoadError::fileNotFound(const std::string& message) { return {Case::fileNotFound, message}; }
LoadError LoadError::invalidSize(const std::string& message, std::int64_t expected, std::int64_t actual) {
    return {Case::invalidSize, message, expected, actual};
}
LoadError LoadError::malformed(const std::string& message) { return {Case::malformed, message}; }
LoadError LoadError::tokenizerLoadFailed(const std::string& description) { return {Case::tokenizerLoadFailed, description}; }

PocketTtsConstantsBundle load(const fs::path& languageRoot) {
    const auto constants = languageRoot / "constants_bin";

    const auto bos = readRequired(constants / "bos_emb.bin", "bos_emb");
    if (const auto count = static_cast<std::int64_t>(bos.size() / sizeof(float)); count != PocketTtsConstants::latentDim) {
        throw LoadError::invalidSize("bos_emb", PocketTtsConstants::latentDim, count);
    }

    const auto table = readRequired(constants / "text_embed_table.bin", "text_embed_table");
    // The size test catches an empty table, which the remainder alone would accept. Any whole
    // number of 1024-value rows passes.
    if (const auto count = static_cast<std::int64_t>(table.size() / sizeof(float));
        table.size() < sizeof(float) || count % PocketTtsConstants::embeddingDim != 0) {
        throw LoadError::invalidSize("text_embed_table", PocketTtsConstants::embeddingDim, count);
    }

    const auto model = readRequired(constants / "tokenizer.model", "tokenizer.model");
    // An optional lets the tokenizer be built inside the try and still be moved into the bundle
    // afterwards.
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(model);
    } catch (const SentencePieceProto::ParseError& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }

    PocketTtsConstantsBundle bundle{floats(bos), floats(table), std::move(*tokenizer), loadBosBeforeVoiceIfPresent(constants)};
    logger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
    return bundle;
}

// Keeps letters, numbers and underscores, judged by whole visible characters, so that an accent
// stays with its letter. Dots and slashes drop out, which keeps the file path inside
// constants_bin: "../alba" becomes "alba". Different inputs can therefore name the same voice.
std::string sanitizedVoiceName(std::string_view voice) {
    std::string name;
    platform::foundation::forEachGraphemeCluster(voice, [&](std::string_view character) {
        if (character == "_" || platform::foundation::isLetter(character) || platform::foundation::isNumber(character)) name += character;
    });
    return name;
}

PocketTtsVoiceData loadVoice(std::string_view voice, const fs::path& languageRoot) {
    const auto name = sanitizedVoiceName(voice);
    // A name made only of dropped characters would otherwise look for a file called
    // ".safetensors".
    if (name.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voice));
    const auto file = languageRoot / "constants_bin" / (name + ".safetensors");
    if (!fs::exists(file)) throw LoadError::fileNotFound(name + ".safetensors");
    auto snapshot = loadVoiceSnapshot(file, name);
    logger().info("Loaded PocketTTS voice '" + name + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    // These voices carry no prompt frames; the cache snapshot alone holds the voice, the reverse
    // of a cloned one.
    return {{}, 0, std::move(snapshot)};
}

}  // namespace sonavox::PocketTtsConstantsLoader
