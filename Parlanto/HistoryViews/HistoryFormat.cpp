/*
 * Formats the numbers, durations and dates of the history views, with ICU fixed to the German
 * locale where it is used. Dates are seconds, and the calendar passed in supplies both the day
 * boundaries and the time zone, so the day and the clock time of one entry refer to the same zone.
 * dictationName() joins the two.
 */
#include "Parlanto/HistoryViews/HistoryFormat.hpp"

#include <cmath>
#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace parlanto::app {

std::string number(std::int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale("de", "DE"), status));
    // If ICU cannot supply a format, the plain digits are shown ungrouped.
    if (U_FAILURE(status)) return std::to_string(value);
    format->setGroupingUsed(true);
    format->setMaximumFractionDigits(0);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(value), text);
    std::string result;
    return text.toUTF8String(result);
}

std::string time(double seconds) {
    // Seconds are cut off, not rounded: 3599 gives "59 Min.", and 7500 gives 125 minutes, shown as
    // "2 Std. 5 Min.".
    const auto minutes = static_cast<std::int64_t>(std::trunc(seconds / 60));
    if (minutes < 60) return std::to_string(minutes) + " Min.";
    return std::to_string(minutes / 60) + " Std. " + std::to_string(minutes % 60) + " Min.";
}

namespace {

std::string formatted(const icu::UnicodeString& pattern, double date, const platform::foundation::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(pattern, icu::Locale("de", "DE"), status);
    // The format takes ownership of the zone, so it must not be deleted here.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZoneID())));
    icu::UnicodeString text;
    // ICU counts dates in milliseconds.
    format.format(date * 1000, text);
    std::string result;
    return text.toUTF8String(result);
}

}  // namespace

std::string dayTitle(double date, double now, const platform::foundation::Calendar& calendar) {
    // Both values come from startOfDay() of one calendar, so comparing the doubles with == is
    // enough.
    const double day = calendar.startOfDay(date);
    const double today = calendar.startOfDay(now);
    if (day == today) return "Heute";
    // The result is taken back to its start of day before it is compared. If addingDays() gives no
    // date, the heading falls through to day and month.
    const auto yesterday = calendar.addingDays(-1, today);
    if (yesterday && day == calendar.startOfDay(*yesterday)) return "Gestern";
    return formatted("d. MMMM", date, calendar);
}

std::string clockTime(double date, const platform::foundation::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icu::Locale("de", "DE"), status));
    if (U_FAILURE(status)) return formatted("HH:mm", date, calendar);
    // The `j` in the skeleton stands for the hour form the locale prefers; the generator turns it
    // into a real pattern.
    return formatted(generator->getBestPattern("jmm", status), date, calendar);
}

std::string dictationName(double date, double now, const platform::foundation::Calendar& calendar) {
    return "Diktat von " + dayTitle(date, now, calendar) + ", " + clockTime(date, calendar);
}

}  // namespace parlanto::app
