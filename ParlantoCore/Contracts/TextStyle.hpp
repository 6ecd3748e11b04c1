#pragma once

#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace parlanto::core {

// The writing styles; the raw value is also the style's identifier and its persisted form.
enum class TextStyle { original, cleaned, email, chat };

std::span<const TextStyle> caseList(std::type_identity<TextStyle>);
std::string rawValue(TextStyle style);
// The style's identifier: its raw value.
inline std::string id(TextStyle style) { return rawValue(style); }
// The style's name as shown to the user.
std::string title(TextStyle style);
// The style with exactly this raw value; nothing for any other text.
std::optional<TextStyle> textStyle(const std::string& rawValue);

void to_json(nlohmann::json& json, TextStyle style);
// Fails with `DecodingError` for anything but one of the four raw values.
void from_json(const nlohmann::json& json, TextStyle& style);

}  // namespace parlanto::core
