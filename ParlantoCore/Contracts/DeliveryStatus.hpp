#pragma once

#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace parlanto::core {

// How a delivery into the focused application ended; stored as its raw value.
enum class DeliveryStatus { confirmed, uncertain, failed, notAttempted };

std::span<const DeliveryStatus> caseList(std::type_identity<DeliveryStatus>);
std::string rawValue(DeliveryStatus status);
// The status with exactly this raw value; nothing for any other text.
std::optional<DeliveryStatus> deliveryStatus(const std::string& rawValue);

void to_json(nlohmann::json& json, DeliveryStatus status);
void from_json(const nlohmann::json& json, DeliveryStatus& status);

}  // namespace parlanto::core
