#pragma once

#include <memory>
#include <optional>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace platform::foundation {

// A Gregorian calendar in one time zone; dates are seconds since 1970-01-01 00:00 UTC.
class Calendar {
public:
    // The zone by its IANA identifier ("Europe/Berlin"); an unknown identifier gives UTC.
    explicit Calendar(const std::string& timeZoneID);
    // The calendar of the user's time zone, as the system sets it.
    static Calendar current();
    ~Calendar();
    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);

    // The first moment of the day that holds `date`.
    double startOfDay(double date) const;
    // `date` moved by whole calendar days (clock time kept where the zone allows); nothing when
    // the calendar cannot form the date.
    std::optional<double> addingDays(int days, double date) const;
    // The IANA identifier of the calendar's time zone.
    std::string timeZoneID() const;

private:
    explicit Calendar(std::unique_ptr<icu::Calendar> calendar);

    std::unique_ptr<icu::Calendar> calendar_;
};

}  // namespace platform::foundation
