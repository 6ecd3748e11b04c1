/*
 * Reads safetensors files into float matrices and int32 lists, and checks that their dimensions
 * suit the engine. `SafetensorsFile` parses the header and checks all offsets once, in its
 * constructor; after that, tensors are looked up by name and their bytes copied out, so what the
 * loaders return does not depend on the mapped file. Loading compares a table only with its own
 * header. Whether the sizes fit the engine is decided by `validate` and `validateVoice`, which the
 * loaders do not call.
 */
#include "Sonavox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include "Sonavox/Shared/MappedFileData.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/Accelerate/Float16.hpp"

namespace sonavox {
namespace {

// A safetensors file held in memory: the header's tensor descriptions over the payload after it.
class SafetensorsFile {
public:
    // `begin` and `end` are byte offsets from the start of the payload, not of the file, with
    // `end` exclusive. `parseEntry` guarantees 0 <= begin <= end <= payload size.
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path& url) : file_(MappedFileData::map(url, true)) {
        const std::string file = url.filename().string();
        const auto size = static_cast<std::int64_t>(file_->bytes().size());
        if (size < 8) throw ChatterboxError::malformedAsset(file + ": truncated header");
        std::uint64_t raw = 0;
        // The length is put together byte by byte, lowest first, so the host's byte order does not
        // matter: bytes 16, 1 and six zeros give 16 + 1 * 256 = 272.
        for (int i = 0; i < 8; ++i) raw |= static_cast<std::uint64_t>(bytes()[i]) << (8 * i);
        const auto headerLength = static_cast<std::int64_t>(raw);
        // A length with its top bit set has turned negative in the cast. Comparing with `size - 8`
        // avoids a sum that could overflow; a file of 100 bytes allows a header of at most 92.
        if (headerLength < 0 || headerLength > size - 8) throw ChatterboxError::malformedAsset(file + ": bad JSON header");
        // Ordered, so that the first defect named is the first in the file.
        const auto header = nlohmann::ordered_json::parse(bytes() + 8, bytes() + 8 + headerLength);
        if (!header.is_object()) throw ChatterboxError::malformedAsset(file + ": bad JSON header");
        // Tensor offsets count from here: with a header of 272 bytes the payload starts at byte
        // 280.
        dataStart_ = 8 + headerLength;
        const std::int64_t payload = size - dataStart_;
        for (const auto& [key, value] : header.items()) {
            // This reserved key holds free-form text about the file, not a tensor, so it must not
            // reach `parseEntry`.
            if (key == "__metadata__") continue;
            auto entry = parseEntry(value, payload);
            if (!entry) throw ChatterboxError::malformedAsset(file + ": entry " + key);
            entries_[key] = std::move(*entry);
        }
    }

    const Entry& entry(const std::string& name) const {
        const auto found = entries_.find(name);
        if (found == entries_.end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
        return found->second;
    }

    std::vector<float> floatValues(const std::string& name) const {
        const Entry& tensor = entry(name);
        // Any type but F32 counts as two bytes wide until the type check below, so an unsupported
        // tensor of 3 bytes is reported for its alignment and one of 4 bytes for its type.
        const std::int64_t elementSize = tensor.dtype == "F32" ? 4 : 2;
        const std::int64_t byteCount = tensor.end - tensor.begin;
        if (byteCount % elementSize != 0) {
            throw ChatterboxError::malformedAsset("tensor '" + name + "': " + std::to_string(byteCount) + " bytes not " +
                                                  std::to_string(elementSize) + "-aligned");
        }
        if (tensor.dtype != "F32" && tensor.dtype != "F16") {
            throw ChatterboxError::malformedAsset("tensor '" + name + "': unsupported dtype " + tensor.dtype);
        }
        const unsigned char* source = bytes() + dataStart_ + tensor.begin;
        auto values = prefaultedFloats(static_cast<std::size_t>(byteCount / elementSize));
        if (tensor.dtype == "F32") {
            // memcpy, because the source may lie at any byte and cannot be read through a float
            // pointer. The guard is there since an empty vector's `data()` may be null, which
            // memcpy does not allow even for zero bytes.
            if (!values.empty()) std::memcpy(values.data(), source, static_cast<std::size_t>(byteCount));
        } else {
            widen(source, values);
        }
        return values;
    }

    std::vector<std::int32_t> int32Values(const std::string& name) const {
        const Entry& tensor = entry(name);
        if (tensor.dtype != "I32") throw ChatterboxError::malformedAsset("tensor '" + name + "': expected I32, got " + tensor.dtype);
        const std::int64_t byteCount = tensor.end - tensor.begin;
        if (byteCount % 4 != 0) {
            throw ChatterboxError::malformedAsset("tensor '" + name + "': " + std::to_string(byteCount) + " bytes not 4-aligned");
        }
        std::vector<std::int32_t> values(static_cast<std::size_t>(byteCount / 4));
        if (!values.empty()) std::memcpy(values.data(), bytes() + dataStart_ + tensor.begin, static_cast<std::size_t>(byteCount));
        return values;
    }

    // The last dimension becomes the columns and all the others are multiplied into the rows: [2,
    // 3, 4] gives 6 x 4, [5] gives 1 x 5 and an empty shape gives 1 x 1.
    ChatterboxTables::Table table(const std::string& name) const {
        const Entry& tensor = entry(name);
        const std::int64_t cols = tensor.shape.empty() ? 1 : tensor.shape.back();
        std::int64_t rows = 1;
        std::int64_t count = 0;
        bool overflow = false;
        // `|=` remembers an overflow from an earlier step: the stored product has wrapped by then,
        // and a later factor could make it look valid again.
        for (std::size_t i = 0; i + 1 < tensor.shape.size(); ++i) overflow |= __builtin_mul_overflow(rows, tensor.shape[i], &rows);
        overflow |= __builtin_mul_overflow(rows, cols, &count);
        if (overflow) throw ChatterboxError::malformedAsset("tensor '" + name + "': shape overflow");
        auto values = floatValues(name);
        // Ties the shape to the bytes really present, so that `Table::row` stays inside `values`
        // for each index below `rows`. An F16 tensor of shape [2, 3] must span 12 bytes.
        if (static_cast<std::int64_t>(values.size()) != count) throw ChatterboxError::malformedAsset("tensor '" + name + "' shape/data mismatch");
        return {rows, cols, std::move(values)};
    }

private:
    // The parser stores plain non-negative integers as unsigned, so these take the first branch.
    // Negative numbers, fractions such as 2.0 and non-numbers give nullopt, as do values above
    // INT64_MAX, which would turn negative in the cast.
    static std::optional<std::int64_t> nonNegative(const nlohmann::ordered_json& value) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
        return std::nullopt;
    }

    // Any defect gives nullopt, and the constructor turns that into an error naming the entry.
    static std::optional<Entry> parseEntry(const nlohmann::ordered_json& value, std::int64_t payload) {
        if (!value.is_object()) return std::nullopt;
        const auto dtype = value.find("dtype");
        const auto shape = value.find("shape");
        const auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string()) return std::nullopt;
        if (shape == value.end() || !shape->is_array()) return std::nullopt;
        if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2) return std::nullopt;
        Entry entry{dtype->get<std::string>(), {}, 0, 0};
        for (const auto& dimension : *shape) {
            const auto length = nonNegative(dimension);
            if (!length) return std::nullopt;
            entry.shape.push_back(*length);
        }
        const auto begin = nonNegative((*offsets)[0]);
        const auto end = nonNegative((*offsets)[1]);
        // The readers rely on this check and do not test bounds again. For a payload of 100 bytes,
        // [40, 100] passes, [100, 100] passes as an empty tensor and [40, 101] is refused.
        if (!begin || !end || *end < *begin || *end > payload) return std::nullopt;
        entry.begin = *begin;
        entry.end = *end;
        return entry;
    }

    // Half precision to single in blocks, through an aligned buffer (tensor data may lie at any byte).
    static void widen(const unsigned char* bytes, std::vector<float>& values) {
        std::array<platform::accelerate::Float16Bits, 4096> block;
        for (std::size_t done = 0; done < values.size();) {
            // The last block may be shorter: 10000 values go as 4096, 4096 and 1808.
            const std::size_t count = std::min(block.size(), values.size() - done);
            std::memcpy(block.data(), bytes + 2 * done, 2 * count);
            platform::accelerate::convertFloat16ToFloat({block.data(), count}, {values.data() + done, count});
            done += count;
        }
    }

    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(file_->bytes().data()); }

    // A vector of `count` zeros whose pages are mapped in one call rather than one fault each.
    static std::vector<float> prefaultedFloats(std::size_t count) {
        std::vector<float> values;
        // Only reserved at first, because resizing now would write the zeros and fault in the
        // pages one by one before madvise could help.
        values.reserve(count);
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        // Rounds the start up and the end down, so that only whole pages inside the buffer are
        // named. With pages of 4096 bytes, a buffer from 5000 to 20000 gives 8192 to 16384; a
        // small buffer may hold no whole page and skips the call.
        const auto begin = (reinterpret_cast<std::uintptr_t>(values.data()) + page - 1) / page * page;
        const auto end = reinterpret_cast<std::uintptr_t>(values.data() + count) / page * page;
        // The result is ignored because this only saves time: if the kernel refuses, the pages are
        // faulted in as `resize` writes them.
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
        // Stays within the reserved capacity, so nothing is reallocated and the pages prepared
        // above are the ones used.
        values.resize(count);
        return values;
    }

    std::shared_ptr<const MappedFileData> file_;
    std::map<std::string, Entry> entries_;
    std::int64_t dataStart_ = 0;
};

// The width must match exactly, while the rows are a minimum, so a table may have spare rows at
// its end.
bool hasShape(const ChatterboxTables::Table& table, std::int64_t cols, std::int64_t minimumRows) {
    return table.cols == cols && table.rows >= minimumRows;
}

}  // namespace

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    auto textEmb = file.table("text_emb");
    auto speechEmb = file.table("speech_emb");
    auto textPos = file.table("text_pos_emb");
    auto speechPos = file.table("speech_pos_emb");
    return {std::move(textEmb), std::move(speechEmb), std::move(textPos), std::move(speechPos)};
}

ChatterboxTables::Nano ChatterboxTables::loadNano(const std::filesystem::path& tablesURL) {
    const SafetensorsFile file(tablesURL);
    auto textEmb = file.table("text_emb");
    auto speechEmb = file.table("speech_emb");
    return {std::move(textEmb), std::move(speechEmb)};
}

ChatterboxTables::Direz ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
    const SafetensorsFile file(voiceURL);
    auto condEmb = file.table("t3_cond_emb");
    auto promptFeat = file.table("prompt_feat");
    auto promptTokens = file.int32Values("prompt_token");
    // Only the values are kept, so shapes [192] and [1, 192] come out alike.
    auto embedding = file.table("embedding").values;
    return {std::move(condEmb), std::move(promptTokens), std::move(promptFeat), std::move(embedding)};
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Direz& voice) {
    namespace constants = ChatterboxConstants;
    // With the current constants all four tables are 1024 wide and need at least 2454, 8194, 256
    // and 1024 rows, in this order.
    if (!hasShape(tables.textEmb, constants::hiddenSize, constants::textVocabSize) ||
        !hasShape(tables.speechEmb, constants::hiddenSize, constants::outputVocabSize) ||
        !hasShape(tables.textPos, constants::hiddenSize, constants::prefillLength) ||
        !hasShape(tables.speechPos, constants::hiddenSize, constants::maxContext)) {
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    }
    validateVoice(voice, constants::hiddenSize);
}

void ChatterboxTables::validateVoice(const Direz& voice, std::int64_t hiddenSize) {
    // A prompt of 150 tokens needs exactly 300 mel rows, and the limit of 1000 rows caps a prompt
    // at 500 tokens. An empty prompt passes if its table is still 80 wide. The row count of
    // `condEmb` is left open, as it may differ between voices.
    if (voice.condEmb.cols != hiddenSize || voice.promptFeat.cols != 80 ||
        voice.promptFeat.rows > ChatterboxConstants::melFrameBucket ||
        voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size()) || voice.embedding.size() != 192) {
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
    }
}

}  // namespace sonavox
