/*
 * Checks a question and writes its texts as byte ids into fixed arrays that start zeroed, so
 * positions left unwritten stay 0 as padding.
 */
#include "Sonavox/Decision/Formpick/FormpickInput.hpp"

#include <algorithm>

#include "Sonavox/Decision/Formpick/FormpickError.hpp"
#include "Sonavox/Decision/Formpick/FormpickManager.hpp"

namespace sonavox {
namespace {

// Writes the ids of the first `limit` bytes of `text` to `ids`; true when the text was longer.
bool encode(const std::string& text, std::int32_t* ids, std::size_t limit) {
    // The cut falls on a byte count and can split a multi-byte character.
    const auto count = std::min(text.size(), limit);
    // The cast keeps bytes from 0x80 up from going negative where char is signed, so ids run from
    // 1 to 256.
    for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<unsigned char>(text[i]) + 1;
    return text.size() > limit;
}

}  // namespace

FormpickInput::FormpickInput(const std::string& context, const std::vector<std::string>& options) {
    if (context.empty()) throw FormpickError::emptyContext();
    const auto count = static_cast<int>(options.size());
    // Checked before the loop, since the arrays have room for 32 options only.
    if (count < 2 || count > FormpickManager::maximumOptions) throw FormpickError::invalidOptionCount(count);
    contextWasTruncated = encode(context, contextIds.data(), FormpickManager::contextByteLimit);
    for (int i = 0; i < count; ++i) {
        const auto& option = options[i];
        if (option.empty()) throw FormpickError::emptyOption(i);
        if (encode(option, optionIds.data() + i * FormpickManager::optionByteLimit, FormpickManager::optionByteLimit)) {
            truncatedOptionIndices.push_back(i);
        }
        optionMask[i] = 1;
    }
}

}  // namespace sonavox
