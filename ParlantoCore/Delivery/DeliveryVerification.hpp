#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/NSRange.hpp"

namespace parlanto::core {

// Whether a text field shows what an insertion should have produced. Positions and lengths are
// UTF-16 units; canonically equivalent texts are equal.
namespace DeliveryVerification {

// The field text after a correct insertion of `insertion` over `selection`; none when the
// selection does not lie inside `baseline`.
std::optional<std::string> expectedValue(std::string_view baseline, platform::foundation::NSRange selection,
                                         std::string_view insertion);
bool confirmed(std::string_view baseline, platform::foundation::NSRange selection, std::string_view insertion,
               const std::optional<std::string>& observed, const std::optional<platform::foundation::NSRange>& caret);
// The text with line ends unified, no-break spaces as spaces, trailing line feeds removed, in NFC.
std::string normalized(std::string_view text);

}  // namespace DeliveryVerification

}  // namespace parlanto::core
