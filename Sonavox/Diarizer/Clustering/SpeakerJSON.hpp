#pragma once

#include <chrono>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/Foundation/UUID.hpp"

// The value forms shared by the speaker records' JSON: floats in their own precision, dates as
// seconds since 2001-01-01 UTC, UUIDs as upper-case text. The readers throw
// `platform::foundation::DecodingError`.
namespace sonavox::SpeakerJSON {

nlohmann::ordered_json encodeFloats(const std::vector<float>& values);
std::vector<float> decodeFloats(const nlohmann::json& value);
double encodeDate(std::chrono::system_clock::time_point date);
std::chrono::system_clock::time_point decodeDate(const nlohmann::json& value);
platform::foundation::UUID decodeUUID(const nlohmann::json& value);

}  // namespace sonavox::SpeakerJSON
