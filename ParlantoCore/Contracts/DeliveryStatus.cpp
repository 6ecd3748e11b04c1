/*
 * Converts a delivery status to its stored text and back. Writing goes through rawValue; reading
 * decodes a JSON string, matches it against the raw values and throws when none fits. A new status
 * needs an entry in both the case list and the switch.
 */
#include "ParlantoCore/Contracts/DeliveryStatus.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

std::span<const DeliveryStatus> caseList(std::type_identity<DeliveryStatus>) {
    // Static because the returned span only points at the array, which must outlive the call.
    static constexpr std::array cases{DeliveryStatus::confirmed, DeliveryStatus::uncertain, DeliveryStatus::failed,
                                      DeliveryStatus::notAttempted};
    return cases;
}

std::string rawValue(DeliveryStatus status) {
    switch (status) {
        case DeliveryStatus::confirmed: return "confirmed";
        case DeliveryStatus::uncertain: return "uncertain";
        case DeliveryStatus::failed: return "failed";
        case DeliveryStatus::notAttempted: return "notAttempted";
    }
    return {};
}

std::optional<DeliveryStatus> deliveryStatus(const std::string& raw) {
    return sonavox::fromRawValue<DeliveryStatus>(raw);
}

void to_json(nlohmann::json& json, DeliveryStatus status) { json = rawValue(status); }

void from_json(const nlohmann::json& json, DeliveryStatus& status) {
    const auto raw = platform::foundation::JSONDecoding::decodeString(json);
    const auto decoded = deliveryStatus(raw);
    // Thrown before the assignment, so a failed read leaves the caller's status as it was.
    if (!decoded) {
        throw platform::foundation::DecodingError(platform::foundation::DecodingError::Kind::dataCorrupted,
                                                  "Cannot initialize DeliveryStatus from invalid String value " + raw);
    }
    status = *decoded;
}

}  // namespace parlanto::core
