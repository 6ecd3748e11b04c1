#pragma once

#include <cstdint>
#include <string>

#include "platform/Foundation/Calendar.hpp"

namespace parlanto::app {

// The German numbers, durations, day headings and names of the history views, whatever the system language.

// Digits grouped in threes by a full stop ("1.234").
std::string number(std::int64_t value);
// Whole minutes ("59 Min."), from an hour on with hours ("2 Std. 5 Min."); for finite, non-negative
// seconds.
std::string time(double seconds);
// "Heute", "Gestern", otherwise the day and the month ("3. März"), never a year, as seen at `now`
// in `calendar`.
std::string dayTitle(double date, double now, const platform::foundation::Calendar& calendar);
// The hour and minute of `date` in `calendar`'s zone as German clocks show them ("09:05", "17:30").
std::string clockTime(double date, const platform::foundation::Calendar& calendar);
// What a dictation made at `date` is called, with its day and time ("Diktat von Heute, 09:30").
std::string dictationName(double date, double now, const platform::foundation::Calendar& calendar);

}  // namespace parlanto::app
