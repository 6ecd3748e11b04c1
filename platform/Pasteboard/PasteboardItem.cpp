/*
 * Keeps the representations as a list searched from the front, so types come out in the order they
 * were first declared. Both writers overwrite a type's entry where it stands or append a new one,
 * so a type never occurs twice.
 */
#include "platform/Pasteboard/PasteboardItem.hpp"

#include <algorithm>

namespace platform::pasteboard {

std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> types;
    for (const auto& representation : representations_) types.push_back(representation.first);
    return types;
}

// No value comes back both for an undeclared type and for one declared without bytes; only `types`
// tells them apart.
std::optional<std::string> PasteboardItem::dataForType(const std::string& type) const {
    const auto found = std::find_if(representations_.begin(), representations_.end(),
                                    [&](const auto& representation) { return representation.first == type; });
    if (found == representations_.end()) return std::nullopt;
    return found->second;
}

void PasteboardItem::setData(std::string bytes, const std::string& type) {
    for (auto& representation : representations_) {
        if (representation.first == type) {
            representation.second = std::move(bytes);
            return;
        }
    }
    representations_.emplace_back(type, std::move(bytes));
}

void PasteboardItem::declareUnreadable(const std::string& type) {
    for (auto& representation : representations_) {
        if (representation.first == type) {
            // Drops bytes set earlier, while the type keeps its place in the order.
            representation.second.reset();
            return;
        }
    }
    representations_.emplace_back(type, std::nullopt);
}

}  // namespace platform::pasteboard
