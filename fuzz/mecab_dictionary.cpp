// The four files of the Japanese MeCab dictionary, then text through the tokenizer when they open.
// Input: four 16-bit little-endian sizes, the files "sys.dic", "unk.dic", "char.bin" and
// "matrix.bin" of those sizes, and the text. A "char.bin" whose count names 1 to 64 categories is
// given in short: the count, the names, and map entries that repeat over all 65,535 characters.
#include <cstring>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

using namespace sonavox;
using FileBytes = JapaneseMecabDictionary::FileBytes;

namespace {

FileBytes bytesOf(std::string contents) {
    const auto owner = std::make_shared<const std::string>(std::move(contents));
    return {std::as_bytes(std::span(owner->data(), owner->size())), owner};
}

std::string expandedCharFile(std::string_view part) {
    if (part.size() < 4) return std::string(part);
    std::uint32_t count;
    std::memcpy(&count, part.data(), 4);
    if (count == 0 || count > 64) return std::string(part);
    std::string file(part.substr(0, 4 + 32 * count));
    file.resize(4 + 32 * count, '\0');
    const auto entries = part.size() > file.size() ? part.substr(file.size()) : std::string_view();
    const std::size_t header = file.size();
    file.resize(header + 4 * 65535, '\0');
    const std::size_t entryCount = entries.size() / 4;
    if (entryCount == 0) return file;
    // Copies the entries once, then doubles the filled stretch until the map is full.
    std::size_t filled = std::min(4 * entryCount, 4 * std::size_t{65535});
    std::memcpy(file.data() + header, entries.data(), filled);
    while (filled < 4 * 65535) {
        const auto copied = std::min(filled / (4 * entryCount) * (4 * entryCount), 4 * 65535 - filled);
        std::memcpy(file.data() + header + filled, file.data() + header, copied);
        filled += copied;
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = fuzzsupport::text(data, size);
    if (input.size() < 8) return 0;
    std::size_t lengths[4];
    for (int index = 0; index < 4; ++index) {
        lengths[index] = static_cast<std::uint8_t>(input[2 * index]) | static_cast<std::uint8_t>(input[2 * index + 1]) << 8;
    }
    input.remove_prefix(8);
    std::string_view files[4];
    for (int index = 0; index < 4; ++index) {
        files[index] = input.substr(0, lengths[index]);
        input.remove_prefix(files[index].size());
    }

    std::shared_ptr<const JapaneseMecabDictionary> dictionary;
    try {
        dictionary = std::make_shared<const JapaneseMecabDictionary>(
            bytesOf(std::string(files[0])), bytesOf(std::string(files[1])), bytesOf(expandedCharFile(files[2])),
            bytesOf(std::string(files[3])));
    } catch (const DozidiZuzError&) {
        return 0;
    }
    for (const auto& entry : dictionary->system().entries(input, 0)) {
        if (static_cast<std::size_t>(entry.byteLength) > input.size()) fuzzsupport::violated("matches lie inside the text");
        dictionary->system().feature(entry.featureOffset);
    }
    for (const auto& word : JapaneseTokenizer(dictionary).tokenize(input)) {
        if (!platform::foundation::isValidUTF8(word.surface)) fuzzsupport::violated("surfaces are UTF-8");
    }
    return 0;
}
