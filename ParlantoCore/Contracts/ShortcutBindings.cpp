/*
 * Joins the additional shortcut lists into one and converts them to and from JSON. A new list has
 * to be added in three places here: the concatenation, the writer and the reader.
 */
#include "ParlantoCore/Contracts/ShortcutBindings.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {
namespace {

// The key must be present even when its list is empty, which the writer satisfies by writing empty
// lists too. One unreadable shortcut fails the whole list.
std::vector<Shortcut> decodeList(const nlohmann::json& object, const char* key) {
    using namespace platform::foundation::JSONDecoding;
    return decodeEntry(object, key, [](const nlohmann::json& value) {
        std::vector<Shortcut> list;
        decodeElements(value, [&](const nlohmann::json& item) { list.push_back(item.get<Shortcut>()); });
        return list;
    });
}

}  // namespace

// Duplicates are kept, and the main shortcut is not included because it lives in Settings. Two
// holdExtras and one cancel give three elements, with cancel at index 2.
std::vector<Shortcut> ShortcutBindings::all() const {
    std::vector<Shortcut> shortcuts;
    for (const auto* list : {&holdExtras, &handsFree, &cancel, &copyLast, &pasteLast}) {
        shortcuts.insert(shortcuts.end(), list->begin(), list->end());
    }
    return shortcuts;
}

void to_json(nlohmann::json& json, const ShortcutBindings& bindings) {
    json = {{"holdExtras", bindings.holdExtras},
            {"handsFree", bindings.handsFree},
            {"cancel", bindings.cancel},
            {"copyLast", bindings.copyLast},
            {"pasteLast", bindings.pasteLast}};
}

void from_json(const nlohmann::json& json, ShortcutBindings& bindings) {
    ShortcutBindings decoded;
    decoded.holdExtras = decodeList(json, "holdExtras");
    decoded.handsFree = decodeList(json, "handsFree");
    decoded.cancel = decodeList(json, "cancel");
    decoded.copyLast = decodeList(json, "copyLast");
    decoded.pasteLast = decodeList(json, "pasteLast");
    bindings = std::move(decoded);
}

}  // namespace parlanto::core
