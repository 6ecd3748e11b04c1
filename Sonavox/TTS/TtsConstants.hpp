#pragma once

#include <string_view>

namespace sonavox::TtsConstants {

// The voice recommended to callers who have no preference: Kokoro's English default.
inline constexpr std::string_view recommendedVoice = "af_heart";

}  // namespace sonavox::TtsConstants
