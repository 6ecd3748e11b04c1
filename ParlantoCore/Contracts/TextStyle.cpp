/*
 * Converts a writing style to its stored text and back, and supplies the name shown to the user.
 * Stored text and shown name are separate: cleaned is stored as "cleaned" but shown as
 * "Optimiert", so a title can change without touching saved settings, while a raw value cannot.
 */
#include "ParlantoCore/Contracts/TextStyle.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

std::span<const TextStyle> caseList(std::type_identity<TextStyle>) {
    // Static storage keeps the array alive for the span that is returned.
    static constexpr std::array cases{TextStyle::original, TextStyle::cleaned, TextStyle::email, TextStyle::chat};
    return cases;
}

std::string rawValue(TextStyle style) {
    switch (style) {
        case TextStyle::original: return "original";
        case TextStyle::cleaned: return "cleaned";
        case TextStyle::email: return "email";
        case TextStyle::chat: return "chat";
    }
    return {};
}

std::string title(TextStyle style) {
    switch (style) {
        case TextStyle::original: return "Original";
        case TextStyle::cleaned: return "Optimiert";
        case TextStyle::email: return "E-Mail";
        case TextStyle::chat: return "Chat";
    }
    return {};
}

// Takes raw values only; a title such as "Optimiert" gives nothing.
std::optional<TextStyle> textStyle(const std::string& raw) { return sonavox::fromRawValue<TextStyle>(raw); }

void to_json(nlohmann::json& json, TextStyle style) { json = rawValue(style); }

void from_json(const nlohmann::json& json, TextStyle& style) {
    const auto raw = platform::foundation::JSONDecoding::decodeString(json);
    const auto decoded = textStyle(raw);
    // An unknown style is an error rather than a fallback to some default, and the caller's style
    // stays unchanged.
    if (!decoded) {
        throw platform::foundation::DecodingError(platform::foundation::DecodingError::Kind::dataCorrupted,
                                                  "Cannot initialize TextStyle from invalid String value " + raw);
    }
    style = *decoded;
}

}  // namespace parlanto::core
