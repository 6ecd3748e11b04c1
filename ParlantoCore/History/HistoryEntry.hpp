#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ParlantoCore/Contracts/DeliveryStatus.hpp"
#include "ParlantoCore/Contracts/DictationResult.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::core {

// One recorded dictation. Dates are seconds since 1970-01-01 00:00 UTC.
struct HistoryEntry {
    // `createdAt` is kept to the nearest whole millisecond, halves away from zero.
    HistoryEntry(const DictationResult& result, double createdAt, TextStyle style, std::optional<std::string> appBundleID,
                 std::optional<std::string> appName, DeliveryStatus delivery, bool favorite,
                 std::optional<double> deletedAt);

    platform::foundation::UUID id;
    double createdAt;
    std::string text;
    std::string original;
    double duration;
    TextStyle style;
    std::optional<std::string> appBundleID;
    std::optional<std::string> appName;
    bool usedFallback;
    bool isComplete;
    DeliveryStatus delivery;
    bool favorite;
    std::optional<double> deletedAt;

    // Words of what was said: of `original`, or of `text` when nothing was recognised apart.
    std::int64_t wordCount() const;

    // Whether a date lies in the years 1 to 9999, the ones the exported form can write.
    static bool isPlausibleDate(double date);

    bool operator==(const HistoryEntry&) const = default;
};

// Keys are the field names; absent optionals are left out; dates are ISO 8601 in UTC.
void to_json(nlohmann::json& json, const HistoryEntry& entry);
HistoryEntry historyEntry(const nlohmann::json& json);

}  // namespace parlanto::core
