#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The ten published voice styles.
enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

inline constexpr Supertonic3Voice defaultSupertonic3Voice = Supertonic3Voice::m1;

std::span<const Supertonic3Voice> caseList(std::type_identity<Supertonic3Voice>);
// "F1" ... "M5"; `fromRawValue` accepts exactly these.
std::string_view rawValue(Supertonic3Voice voice);
// The name upper-cased first: "m1" and "M1" both give `m1`.
std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name);
// The file's path inside the engine's repository folder: "voice_styles/" + raw value + ".json".
std::string fileName(Supertonic3Voice voice);

}  // namespace sonavox
