/*
 * Builds history entries and converts them to and from JSON. Reading ends in the same constructor
 * as a fresh dictation, so both get the same rounding of `createdAt`. The JSON form holds whole
 * seconds in UTC, so milliseconds are lost on the way out and back. Writing clamps a date outside
 * the years 1 to 9999 instead of failing; callers that want to refuse such a date ask
 * isPlausibleDate first.
 */
#include "ParlantoCore/History/HistoryEntry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "ParlantoCore/History/HistoryWords.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {

namespace {

using platform::foundation::DecodingError;
namespace decoding = platform::foundation::JSONDecoding;

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr double earliestDate = -62'135'596'800;
// Also the upper bound for isPlausibleDate, so a fraction of a second past it already counts as
// outside.
constexpr double latestDate = 253'402'300'799;

// Dates outside the plausible years are written as the nearest one.
std::string iso8601(double date) {
    // NaN fails the comparison and becomes the earliest date, so the cast to time_t below gets a
    // finite value in range.
    const double clamped = date >= earliestDate ? std::min(date, latestDate) : earliestDate;
    // Rounds down, also before 1970: -0.5 becomes -1 and is written as 1969-12-31T23:59:59Z, where
    // plain truncation would give the first second of 1970.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(clamped));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Accepts the one form that iso8601 writes. Fractions of a second or an offset such as +01:00 do
// not fit the pattern, and text left over after the Z is refused as well. timegm reads the fields
// as UTC, whereas mktime would apply the local time zone.
double dateFromISO8601(const nlohmann::json& value) {
    const std::string text = decoding::decodeString(value);
    std::tm utc{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr || *end != '\0')
        throw DecodingError(DecodingError::Kind::dataCorrupted, "Expected date string to be ISO8601-formatted.");
    return static_cast<double>(timegm(&utc));
}

std::optional<std::string> optionalString(const nlohmann::json& json, const std::string& key) {
    const auto value = decoding::optionalValue(json, key);
    if (!value) return std::nullopt;
    return decoding::decodeString(value->get());
}

}  // namespace

// Rounding by way of milliseconds turns 12.3456 into 12.346. `deletedAt` is taken as given,
// without rounding.
HistoryEntry::HistoryEntry(const DictationResult& result, double createdAt, TextStyle style,
                           std::optional<std::string> appBundleID, std::optional<std::string> appName,
                           DeliveryStatus delivery, bool favorite, std::optional<double> deletedAt)
    : id(result.id),
      createdAt(std::round(createdAt * 1000) / 1000),
      text(result.text),
      original(result.original),
      duration(result.duration),
      style(style),
      appBundleID(std::move(appBundleID)),
      appName(std::move(appName)),
      usedFallback(result.usedFallback),
      isComplete(result.isComplete),
      delivery(delivery),
      favorite(favorite),
      deletedAt(deletedAt) {}

// Both ends are included; NaN fails both comparisons and is not plausible.
bool HistoryEntry::isPlausibleDate(double date) { return date >= earliestDate && date <= latestDate; }

std::int64_t HistoryEntry::wordCount() const { return HistoryWords::count(original.empty() ? text : original); }

void to_json(nlohmann::json& json, const HistoryEntry& entry) {
    json = nlohmann::json::object();
    json["id"] = entry.id.uuidString();
    json["createdAt"] = iso8601(entry.createdAt);
    json["text"] = entry.text;
    json["original"] = entry.original;
    json["duration"] = entry.duration;
    json["style"] = entry.style;
    if (entry.appBundleID) json["appBundleID"] = *entry.appBundleID;
    if (entry.appName) json["appName"] = *entry.appName;
    json["usedFallback"] = entry.usedFallback;
    json["isComplete"] = entry.isComplete;
    json["delivery"] = entry.delivery;
    json["favorite"] = entry.favorite;
    if (entry.deletedAt) json["deletedAt"] = iso8601(*entry.deletedAt);
}

// HistoryEntry has no default constructor to fill in afterwards, so the parts are decoded first
// and the entry is built from them in one step.
HistoryEntry historyEntry(const nlohmann::json& json) {
    decoding::decodeObject(json);
    const auto id = platform::foundation::UUID::fromString(decoding::decodeString(decoding::requiredValue(json, "id")));
    if (!id) throw DecodingError(DecodingError::Kind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
    // The values go in by position: swapping `text` with `original`, or the two flags, would still
    // compile and silently mix up the fields.
    DictationResult result{*id,
                           decoding::decodeString(decoding::requiredValue(json, "text")),
                           decoding::decodeString(decoding::requiredValue(json, "original")),
                           decoding::decodeBool(decoding::requiredValue(json, "usedFallback")),
                           decoding::decodeDouble(decoding::requiredValue(json, "duration")),
                           decoding::decodeBool(decoding::requiredValue(json, "isComplete"))};
    std::optional<double> deletedAt;
    if (const auto value = decoding::optionalValue(json, "deletedAt")) deletedAt = dateFromISO8601(value->get());
    HistoryEntry entry(result, dateFromISO8601(decoding::requiredValue(json, "createdAt")),
                       decoding::requiredValue(json, "style").get<TextStyle>(), optionalString(json, "appBundleID"),
                       optionalString(json, "appName"), decoding::requiredValue(json, "delivery").get<DeliveryStatus>(),
                       decoding::decodeBool(decoding::requiredValue(json, "favorite")), deletedAt);
    return entry;
}

}  // namespace parlanto::core
