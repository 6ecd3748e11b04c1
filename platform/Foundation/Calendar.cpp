/*
 * Finds day starts and shifts dates by days through an ICU Gregorian calendar that carries the
 * time zone. Seconds come in, become milliseconds for ICU and go back out as seconds. The const
 * methods still set the time of the held ICU object, so two threads must not use one Calendar at
 * once; a copy gets its own clone.
 */
#include "platform/Foundation/Calendar.hpp"

#include <cmath>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

namespace platform::foundation {

Calendar::Calendar(const std::string& timeZoneID) {
    UErrorCode status = U_ZERO_ERROR;
    icu::TimeZone* zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID));
    calendar_ = std::make_unique<icu::GregorianCalendar>(zone, status);
}

Calendar::Calendar(std::unique_ptr<icu::Calendar> calendar) : calendar_(std::move(calendar)) {}

Calendar Calendar::current() {
    UErrorCode status = U_ZERO_ERROR;
    return Calendar(std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(), status));
}

Calendar::~Calendar() = default;

Calendar::Calendar(const Calendar& other) : calendar_(other.calendar_->clone()) {}

Calendar& Calendar::operator=(const Calendar& other) {
    // The clone is made before reset deletes the old object, so self-assignment works.
    calendar_.reset(other.calendar_->clone());
    return *this;
}

double Calendar::startOfDay(double date) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(std::floor(date * 1000), status);
    // Zeroing the clock fields keeps the local date: in UTC, 90000.5 is 01:00:00.500 on 2 January
    // 1970 and gives 86400.
    for (auto field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND}) calendar_->set(field, 0);
    const double start = calendar_->getTime(status) / 1000;
    return U_SUCCESS(status) ? start : date;
}

std::optional<double> Calendar::addingDays(int days, double date) const {
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(date * 1000, status);
    calendar_->add(UCAL_DATE, days, status);
    const double moved = calendar_->getTime(status) / 1000;
    // ICU calls do nothing once the status has failed, so one check covers the three calls above.
    if (U_FAILURE(status)) return std::nullopt;
    return moved;
}

std::string Calendar::timeZoneID() const {
    icu::UnicodeString id;
    calendar_->getTimeZone().getID(id);
    std::string result;
    id.toUTF8String(result);
    return result;
}

}  // namespace platform::foundation
